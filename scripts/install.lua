-- The install script of LumoDesktopCalendar. The host runs the settings chunk,
-- then this chunk once, and calls the five KetraSE_ hooks at fixed points of an
-- install. Everything product-specific lives here: where the files go, what is
-- ended first, the registry, shortcuts, the start-up entry and the install report.

script_version = "1.0.2.57"
title = string.format("%s - 安装", "露莫桌面日历")
oem_union_id = 2001
work_dir = Lua_ExpandEnv("%TMP%")
installed_union_id = 0
-- A machine that records this id may have it replaced (see KetraSE_BeforeInit).
reserved_union_id = 1999
taskbar_app_name = "LumoDesktopCalendar.exe"
taskbar_wnd_cls = "LumoRecordWnd_ToDo"

global_ss_install = false
global_ss_run = false

-- Exit codes of the installer (the host's README lists them). A user's cancel
-- and the refusal of another channel's installer are normal ends.
local EXIT_OK = 0
local EXIT_WINDOWS_TOO_OLD = 10
local EXIT_EXTRACTION_FAILED = 11

local REG_PRODUCT_OPTIONS = "SOFTWARE\\LumoDesktopCalendar"
local REG_RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
local QUICK_LAUNCH = "%s\\Microsoft\\Internet Explorer\\Quick Launch\\%s.lnk"
local PINNED_TASKBAR = "%s\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\%s.lnk"

-- A 32-bit installer on 64-bit Windows sees the redirected system folders;
-- the shortcut work switches redirection off around itself.
fsredir = {}
fsredir.IsNeed = (Lua_GetOSVersion() > 5) and (Lua_IsWow64() == true)
do
  local kernel32 = GLibTab.kernel32
  if kernel32 then
    fsredir.Wow64DisableWow64FsRedirection = kernel32:Get("Wow64DisableWow64FsRedirection", "int")
    fsredir.Wow64RevertWow64FsRedirection = kernel32:Get("Wow64RevertWow64FsRedirection", "int")
  end
end
if fsredir.IsNeed then
  fsredir.pOld = RawBuffer.New(4)
end
function fsredir.Disable()
  if fsredir.IsNeed then
    fsredir.Wow64DisableWow64FsRedirection(fsredir.pOld)
  end
end
function fsredir.Revert()
  if fsredir.IsNeed then
    fsredir.Wow64RevertWow64FsRedirection(fsredir.pOld:OffsetGetAsUInt32(0))
  end
end

local function wide(text)
  return WString.New(0, text)
end

-- An export of a DLL the payload brought; a missing one is a script error.
local function must_get(lib, name, return_type)
  local fn, code = lib:Get(name, return_type)
  assert(fn, string.format('GetProcAddress "%s" failed, errcode : ', name) .. tostring(code))
  return fn
end

-- The numbers of a dotted version text, in order.
local function version_list(text)
  local list = {}
  for digits in string.gmatch(tostring(text or ""), "(%d+)|*") do
    list[#list + 1] = tonumber(digits)
  end
  return list
end

-- The last path element that has an extension, without the extension.
local function get_file_title(path)
  if type(path) ~= "string" then return nil end
  local name = string.match(path, ".+\\([^\\]*%.%w+)$")
  if not name then return nil end
  local dot = string.match(name, ".+()%.%w+$")
  if not dot then return nil end
  return string.sub(name, 1, dot - 1)
end

-- The part after the last backslash, or the whole path.
local function get_file_name(path)
  path = tostring(path or "")
  return string.match(path, ".*\\([^\\]+.*)$") or path
end

function Sleep(milliseconds)
  local sleep = GLibTab.kernel32:Get("Sleep")
  sleep(milliseconds)
end

function Split(text, separator)
  Lua_Logout("FullString:" .. tostring(text))
  local pieces = {}
  local start = 1
  while true do
    local first, last = string.find(text, separator, start)
    if not first or last < first then break end
    pieces[#pieces + 1] = string.sub(text, start, first - 1)
    start = last + 1
  end
  pieces[#pieces + 1] = string.sub(text, start)
  return pieces, #pieces
end

function paht_remove_filename(path)
  path = tostring(path or "")
  local folder = string.match(path, "^(%a:\\.+)\\[^\\]*$")
  if folder then return folder end
  return string.sub(path, 1, 3)
end

function GetCurrentUnionID()
  local id = Lua_RegQuery("HKCU", global_reg_sub_key, "UnionId")
  Lua_Logout("union_id=" .. tostring(id))
  if id == nil then
    id = Lua_RegQuery("HKLM", global_reg_sub_key, "UnionId")
    Lua_Logout("union_id=" .. tostring(id))
  end
  if id == nil then return 0 end
  return tonumber(id) or 0
end

function CheckUnionID()
  return GetCurrentUnionID() ~= global_union_id
end

function GetUnionByPkgName()
  return string.match(get_file_name(Lua_GetModuleFileName()), "^.*_.*%-(%d+).*%..*$")
end

function AnalyzeParam()
  local file_title = get_file_title(Lua_GetModuleFileName())
  if not file_title then return end
  local pieces, count = Split(file_title, "_")
  if count ~= 3 then return end
  if string.lower(pieces[1]) ~= string.lower(tostring(global_product_name_inner)) then return end
  replace_union_id = tonumber(pieces[2])
  if not replace_union_id or replace_union_id < 100 or replace_union_id > 9999 then return end
  global_union_id = replace_union_id
  Lua_Logout("union_id:-----------2" .. tostring(replace_union_id))
end

function InitCommandLineArgv_new()
  local argv = Lua_GetCommandLineArgv()
  if type(argv) ~= "table" then return end
  for _, arg in ipairs(argv) do
    local head5, head6 = string.sub(arg, 1, 5), string.sub(arg, 1, 6)
    if arg == "/s" or arg == "-s" then
      if global_enable_ss_install then
        global_ss_install = true
        global_show_completewindow = false
      end
    elseif head5 == "-uid=" or head5 == "-uid:" or head5 == "/uid:" then
      global_union_id = tonumber(string.sub(arg, 6))
    elseif head6 == "-path=" or head6 == "-path:" or head6 == "/path:" then
      global_install_path = string.sub(arg, 7)
    end
  end
end

function analy_filename_with_ss_param()
  local file_title = get_file_title(Lua_GetModuleFileName())
  if not file_title then return end
  Lua_Logout("analy_filename_with_ss_param:stAppName " .. file_title)
  local lower = string.lower(file_title)
  if string.find(lower, "@st", 1, true) then
    global_ss_install = true
    global_ss_run = true
  end
  -- "@stt" also contains "@st", so it is tested last and decides.
  if string.find(lower, "@stt", 1, true) then
    global_ss_install = true
    global_ss_run = false
  end
end

-- Option markers of the file title, in order; a closing marker after its
-- opening one, so that a title holding both switches the option off.
local SHORTCUT_MARKERS = {
  {"@dto", "DesktopShortcutChk", true}, {"@dtc", "DesktopShortcutChk", false},
  {"@smo", "StartMenuShortcutChk", true}, {"@smc", "StartMenuShortcutChk", false},
  {"@qlo", "QuickLaunchChk", true}, {"@qlc", "QuickLaunchChk", false},
  {"@swo", "ShouldStartWithWindowsChk", true}, {"@swc", "ShouldStartWithWindowsChk", false},
  {"@sso", "InstallSearchServer", true}, {"@ssc", "InstallSearchServer", false},
}

function analy_filename_with_shortcut_param()
  local file_title = get_file_title(Lua_GetModuleFileName())
  if not file_title then return end
  local lower = string.lower(file_title)
  for _, marker in ipairs(SHORTCUT_MARKERS) do
    if string.find(lower, marker[1], 1, true) then
      _G[marker[2]] = marker[3]
    end
  end
end

function FindWnd(class_name, window_title)
  local find_window = GLibTab.user32:Get("FindWindowW", "int")
  local cls = class_name and wide(class_name) or nil
  local ttl = window_title and wide(window_title) or nil
  local hwnd = find_window(cls, ttl)
  return hwnd or 0
end

function CheckClient()
  if global_ss_install then return end
  local merchant = Lua_RegQuery("HKCU", global_reg_sub_key, "MerchantID")
  if type(merchant) == "string" and merchant ~= "" then return end
  if FindWnd(global_main_wnd_cls, nil) == 0 then return end
  local text = string.format("检测到 %s 正在运行\r\n选择[确定]强制关闭，[取消]取消安装", "露莫桌面日历")
  -- 65585: OK and Cancel, warning icon, foreground.
  if Lua_MsgBox(text, title, 65585) == 1 then return end
  os.exit(EXIT_OK)
end

function DeleteFileAndDirect(path, flag)
  if path == nil then return end
  if not Lua_PathFileExists(Lua_ExpandEnv(path)) then return end
  if flag then
    Lua_DelFileRecursive(path, function() end)
  else
    Lua_DelFileRecursive(path)
  end
end

function TodoRunApp()
  if global_enable_ss_install and global_ss_install and global_ss_run then
    Lua_ExplorerExec(string.format("%s\\%s", global_install_path, global_main_app_name), "")
  end
end

function notify_association_changed()
  local notify = GLibTab.shell32:Get("SHChangeNotify", "void")
  notify(134217728, 3, 0, 0)  -- SHCNE_ASSOCCHANGED, SHCNF_FLUSH
end

function InstallReport(versions, union_id, app_id)
  Lua_Logout("start install report info")
  local path = global_install_path .. "\\tallystat.dll"
  local lib = GLibTab[path]
  assert(lib, "LoadLibrary " .. path .. " failed")
  versions = versions or {}

  must_get(lib, "stat_unionid")(union_id)
  must_get(lib, "stat_appid")(app_id)
  must_get(lib, "stat_level")(2)
  must_get(lib, "stat_version_ex")(versions[1], versions[2], versions[3], versions[4])
  must_get(lib, "stat_install_addr")(global_udp_install_uninstall_url, tonumber(global_udp_un_install_port))
  local started = must_get(lib, "stat_init", "bool")()
  if not started then
    Lua_Logout("stat_init failed!")
    return false
  end

  Lua_Logout(tostring(global_udp_install_uninstall_url))
  local stat_install = must_get(lib, "stat_install", "int")
  if installed_union_id ~= 0 then
    stat_install(3)
    Lua_Logout("cover install!!!")
  else
    stat_install(1)
  end
  local posted = must_get(lib, "stat_http_post", "int")(global_install_PostURL, nil, 0, true)
  Lua_Logout(tostring(global_install_PostURL))
  must_get(lib, "stat_close")(50)
  lib:UnLoad()
  GLibTab[path] = nil
  return posted == 1
end

function UpInfomession()
  if installed_union_id ~= 0 and installed_union_id ~= reserved_union_id then
    report_union_id = installed_union_id
  else
    report_union_id = global_union_id
  end
  InstallReport(global_tb_version, report_union_id, global_app_id)
end

function KetraSE_BeforeInit()
  Lua_Logout("script_version:" .. script_version)
  if Lua_GetOSVersion() < 6 then
    Lua_MsgBox(tostring(global_product_name) .. " 目前只支持WIN7和更新的Windows操作系统！")
    os.exit(EXIT_WINDOWS_TOO_OLD)
  end

  installed_union_id = GetCurrentUnionID()
  if installed_union_id == reserved_union_id then
    global_cover_unionId = true
  end
  local oem = GetUnionByPkgName()
  if oem then
    oem_union_id = oem
  end

  -- A previous install's folder comes from HKLM only. HKCU's AppPath is the
  -- user's to change, and this elevated install writes into the folder and the
  -- uninstaller loads code from it: it could only confirm HKLM's value, which
  -- is taken first anyway.
  global_install_path = Lua_RegQuery("HKLM", global_uninst_sub_key, "InstallLocation")
    or Lua_RegQuery("HKLM", global_reg_sub_key, "AppPath")
  local recorded_folder = global_install_path ~= nil

  -- An installer of another channel leaves an existing install alone.
  if global_disable_cover == true and CheckUnionID() and recorded_folder then
    os.exit(EXIT_OK)
  end
  if global_disable_analyze_params_from_file_name == false then
    AnalyzeParam()
  end
  InitCommandLineArgv_new()

  if global_install_path == nil then
    local program_files = fsredir.IsNeed and Lua_ExpandEnv("%ProgramFiles(x86)%\\") or Lua_ExpandEnv("%ProgramFiles%\\")
    global_install_path = program_files .. global_install_basepath
  end
  if global_need_disk_space == nil then global_need_disk_space = 20048128 end
  if global_startup_check_visable == nil then global_startup_check_visable = true end
  global_startup_check = true

  if global_enable_ss_install == true then
    if global_default_ss_install == true then
      global_ss_install = true
      global_ss_run = true
    else
      analy_filename_with_ss_param()
    end
  end

  if global_custom_reg_list == nil then global_custom_reg_list = {} end
  if global_show_completewindow == nil then global_show_completewindow = true end

  DesktopShortcutChk = true
  StartMenuShortcutChk = true
  QuickLaunchChk = true
  ShouldStartWithWindowsChk = true
  InstallSearchServer = true

  if global_ss_install == true then
    analy_filename_with_shortcut_param()
  end
end

function KetraSE_BeforeInstall()
  CheckClient()
  global_tb_version = version_list(global_version)
  local v = global_tb_version
  if #v >= 4 then
    global_dwversion = ((v[1] * 100 + v[2]) * 100 + v[3]) * 10000 + v[4]
  end
  Lua_Logout(tostring(InstallPath))
  global_install_path = InstallPath
  Lua_CreateDirectory(global_install_path)
end

-- A payload file that cannot be written (in use) is moved aside into work_dir
-- and deleted at the next restart; 0 lets the extraction create it again.
local function on_extract_error(path, code)
  Lua_Logout(tostring(path) .. string.format("  创建文件出错:%d", code))
  -- The name is reserved with an empty file, which goes once the file in
  -- use took the name beside it.
  local reserved = Lua_GetTempFileName(work_dir, "JsZip")
  local aside = Lua_PathYetAnotherMakeUniqueName(reserved)
  Lua_Logout(tostring(aside))
  local moved = Lua_MoveFile(path, aside)
  if reserved then Lua_DeleteFileEx(reserved) end
  if moved then
    Lua_DeleteFileAfterReboot(aside)
    return 0
  end
  return 2
end

local function reg_record(hkey, subkey, value, datatype, data, overwrite)
  return {hkey = hkey, subkey = subkey, value = value, datatype = datatype, data = data, overwrite = overwrite}
end

local function write_records(list)
  for _, r in ipairs(list) do
    -- False only for a record without its key (a setting left out): nothing written.
    if not Lua_RegAdd(r.hkey, r.subkey, r.value, r.datatype, r.data, r.overwrite) then
      Lua_Logout("registry value " .. tostring(r.value) .. " not written: no key under " .. tostring(r.hkey))
    end
  end
end

local function quoted(path)
  return '"' .. path .. '"'
end

function KetraSE_OnInstall()
  Lua_KillAllTaskByName("LumoWidget.exe")
  Sleep(2000)
  Lua_KillAllTaskByName(global_main_app_name_inner_64)
  Lua_KillAllTaskByName(global_main_app_name_inner)
  Lua_KillAllTaskByName("LumoDesktopCalendar.exe")
  Lua_KillAllTaskByName("LumoToDo.exe")
  Sleep(2000)
  Lua_KillAllTaskByName("LumoUserCenter.exe")

  -- Files in use are moved aside on the install folder's own drive.
  if string.lower(string.sub(work_dir, 1, 1)) ~= string.lower(string.sub(global_install_path, 1, 1)) then
    work_dir = paht_remove_filename(global_install_path) .. "\\del_reboot"
    Lua_CreateDirectory(work_dir)
  end

  -- Uninst.files lists what this install placed: an install over it removes
  -- the listed files this payload no longer has, and never any other.
  if not Lua_UnCompress7z("App.7z", global_install_path, false, nil, on_extract_error,
                          global_install_path .. "\\Uninst.files") then
    -- The failing item and the system's error, as the extraction hands them over.
    Lua_Logout("extraction failed: " .. tostring(UnCompressError))
    Lua_MsgBox("释放文件时出现错误，安装程序将终止！", title)
    os.exit(EXIT_EXTRACTION_FAILED)
  end

  Lua_ExtractResource("LUA", "GLOBAL_VAR.LUAC", global_install_path .. "\\Uninst.dar0")
  Lua_ExtractResource("LUA", "UNINSTSCRIPT.LUAC", global_install_path .. "\\Uninst.dar1")

  main_app_fullpath = string.format("%s\\%s", global_install_path, global_main_app_name)
  local helper_path = global_install_path .. "\\func_helper.dll"
  local helper = GLibTab[helper_path]
  assert(helper, "LoadLibrary " .. helper_path .. " failed")

  -- Merchant id: carried over from the former product's key, never overwriting.
  local former = Lua_RegQuery("HKCU", "SOFTWARE\\LumoToDo", "MerchantID")
  if type(former) == "string" and former ~= "" then
    Lua_RegAdd("HKCU", global_reg_sub_key, "MerchantID", "REG_SZ", former, false)
  end
  if Lua_RegQuery("HKCU", global_reg_sub_key, "MerchantID") == "" then
    Lua_RegDel("HKCU", global_reg_sub_key, "MerchantID")
  end
  Lua_Logout(tostring(global_merchant_id))
  local previous = Lua_RegQuery("HKLM", global_reg_sub_key, "AppPath") or Lua_RegQuery("HKCU", global_reg_sub_key, "AppPath")
  if previous == nil and global_merchant_id then
    Lua_RegAdd("HKCU", global_reg_sub_key, "MerchantID", "REG_SZ", global_merchant_id, global_merchant_id_overwrite)
  end

  Lua_Logout("KetraSE_OnInstall_4")
  local reg, uninst, folder = global_reg_sub_key, global_uninst_sub_key, global_install_path
  reg_add_list = {
    reg_record("HKLM", reg, "AppPath", "REG_SZ", folder, true),
    reg_record("HKLM", reg, "UnionId", "REG_DWORD", global_union_id, global_cover_unionId),
    reg_record("HKLM", reg, "OEMUnionId", "REG_DWORD", oem_union_id, global_cover_unionId),
    reg_record("HKLM", reg, "OemID", "REG_DWORD", 1, true),
    reg_record("HKLM", reg, "UserID", "REG_BINARY", 0, true),
    reg_record("HKCU", reg, "AppPath", "REG_SZ", folder, true),
    reg_record("HKCU", reg, "UnionId", "REG_DWORD", global_union_id, global_cover_unionId),
    reg_record("HKCU", reg, "OEMUnionId", "REG_DWORD", oem_union_id, global_cover_unionId),
    reg_record("HKCU", reg, "OemID", "REG_DWORD", 1, true),
    reg_record("HKCU", reg, "UserID", "REG_BINARY", 0, true),
    reg_record("HKCU", reg, "DisplayVersion", "REG_SZ", global_version, true),
    reg_record("HKCU", reg, "Version", "REG_DWORD", global_dwversion, true),
    reg_record("HKCU", reg, "SearchHtmlUpdate", "REG_DWORD", 1, true),
    reg_record("HKCU", reg, "InstallForService", "REG_DWORD", 1, true),
    reg_record("HKCU", reg, "LUMORECORD_APP_ID", "REG_DWORD", 10003, true),
    reg_record("HKLM", uninst, "DisplayIcon", "REG_SZ", main_app_fullpath, true),
    reg_record("HKLM", uninst, "DisplayName", "REG_SZ", global_product_name, true),
    reg_record("HKLM", uninst, "DisplayVersion", "REG_SZ", global_version, true),
    reg_record("HKLM", uninst, "EstimatedSize", "REG_DWORD", global_need_disk_space / 1024, true),
    reg_record("HKLM", uninst, "NoModify", "REG_DWORD", 1, true),
    reg_record("HKLM", uninst, "NoRepair", "REG_DWORD", 1, true),
    reg_record("HKLM", uninst, "Publisher", "REG_SZ", global_company_name, true),
    -- Quoted: an unquoted path with spaces would let C:\Program.exe run elevated.
    reg_record("HKLM", uninst, "UninstallString", "REG_SZ", quoted(folder .. "\\Uninstall.exe"), true),
    reg_record("HKLM", uninst, "InstallLocation", "REG_SZ", folder, true),
    reg_record("HKLM", uninst, "InstallDate", "REG_SZ", os.date("%Y%m%d"), true),
  }
  write_records(reg_add_list)
  Lua_Logout("KetraSE_OnInstall_5")
  write_records(global_custom_reg_list or {})

  fsredir.Disable()
  Lua_Logout("KetraSE_OnInstall_6")
  Lua_RegVarByCSIDL("PROGRAMS", 2)
  Lua_RegVarByCSIDL("COMMPROGRAMS", 23)
  Lua_RegVarByCSIDL("DESKTOP", 16)
  Lua_Logout("KetraSE_OnInstall_7")

  -- The log folders exist before the helper sets the folder's rights, so that
  -- they get their own (users may write logs there) on a first install too.
  if global_create_log_folder == true then
    Lua_CreateDirectory(global_install_path .. "\\log")
    Lua_CreateDirectory(global_install_path .. "\\ZipUpdater\\log")
  end
  must_get(helper, "AllowAccountPrivilege", "bool")(wide(global_install_path))
  Lua_Logout("KetraSE_OnInstall_8")

  for _, name in ipairs({global_old_product_name, "露莫桌面日历", "露莫桌面日历（原露莫ToDo）", "露莫桌面日历（柯凡版）"}) do
    Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", name))
  end

  local target = wide(main_app_fullpath)
  local wnd_class = wide(global_main_wnd_cls)
  local link_name = wide("露莫桌面日历（原露莫ToDo）")
  local taskbar_target = wide(string.format("%s\\%s", global_install_path, taskbar_app_name))
  local taskbar_class = wide(taskbar_wnd_cls)
  local taskbar_name = wide(global_product_name)

  if DesktopShortcutChk then
    must_get(helper, "CreateDesktopShortcut", "void")(target, wnd_class, link_name)
  end
  Lua_Logout("KetraSE_OnInstall_10")

  local unpin = must_get(helper, "UnpinFromTaskbar", "void")
  local is_win11 = must_get(helper, "IsOSWin11", "bool")
  unpin(wide(string.format(QUICK_LAUNCH, "%APPDATA%", global_old_product_name)))
  Sleep(2000)
  if QuickLaunchChk then
    local create_taskbar = must_get(helper, "CreateTaskbarShortcut", "void")
    if is_win11() then
      Lua_Logout("LumoInstall win11")
      unpin(wide(string.format(QUICK_LAUNCH, "%APPDATA%", global_product_name)))
      Lua_Exec(string.format(PINNED_TASKBAR, "%APPDATA%", global_product_name), "taskbarunpin")
      create_taskbar(taskbar_target, taskbar_class, taskbar_name)
    end
    Lua_RegAdd("HKCU", REG_PRODUCT_OPTIONS, "QuickLaunchChk", "REG_DWORD", 1, true)
  else
    Lua_RegAdd("HKCU", REG_PRODUCT_OPTIONS, "QuickLaunchChk", "REG_DWORD", 0, true)
  end
  Lua_Logout("KetraSE_OnInstall_11")

  if StartMenuShortcutChk then
    for _, name in ipairs({"露莫桌面日历（柯凡版）", "露莫桌面日历", "露莫桌面日历（原露莫ToDo）"}) do
      local dir = string.format("%s\\%s", "%COMMPROGRAMS%", name)
      DeleteFileAndDirect(dir, true)
      Lua_DeleteFile(dir)
      fsredir.Revert()
    end
    local n = tostring(link_name)
    local uninstaller = global_install_path .. "\\Uninstall.exe"
    for _, base in ipairs({"%COMMPROGRAMS%", "%PROGRAMS%"}) do
      Lua_CreateShortcut(main_app_fullpath, string.format("%s\\%s\\%s.lnk", base, n, n), "/menu", nil)
      Lua_CreateShortcut(uninstaller, string.format("%s\\%s\\卸载%s.lnk", base, n, n), "", nil)
    end
    Lua_RegAdd("HKCU", REG_PRODUCT_OPTIONS, "StartMenuShortcutChk", "REG_DWORD", 1, true)
  else
    Lua_RegAdd("HKCU", REG_PRODUCT_OPTIONS, "StartMenuShortcutChk", "REG_DWORD", 0, true)
  end
  Lua_Logout("KetraSE_OnInstall_12")

  if ShouldStartWithWindowsChk then
    Lua_RegAdd("HKCU", REG_RUN, "LumoDesktopCalendar", "REG_SZ",
      quoted(global_install_path .. "\\LumoDesktopCalendar.exe") .. " /startup system", true)
  else
    Lua_RegDel("HKCU", REG_RUN, "LumoDesktopCalendar")
  end
  Lua_Logout("KetraSE_OnInstall_15")

  helper:UnLoad()
  GLibTab[helper_path] = nil
  fsredir.Revert()
  Lua_Logout("KetraSE_OnInstall_16")

  Lua_Logout("KetraSE_OnInstall_17")

  if work_dir ~= Lua_ExpandEnv("%TMP%") then
    Lua_DelFileRecursive(work_dir)
    Lua_DeleteFileAfterReboot(work_dir)
  end
end

function KetraSE_BeforeComplete()
  TodoRunApp()
  UpInfomession()
  notify_association_changed()
end

function KetraSE_AfterComplete()
end
