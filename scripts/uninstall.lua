-- The uninstall script of LumoDesktopCalendar. The install leaves it in the
-- install folder as Uninst.dar1; Uninstall.exe runs Uninst.dar0 (the settings)
-- and then this chunk in one state and calls KetraSE_BeforeInit,
-- KetraSE_OnUninstall, KetraSE_FeedBack and KetraSE_AfterUnintall in that order.
-- Globals the uninstaller may supply: global_install_path, service_file_name,
-- ReasonID, tbSuggest, tbContact, ClearUserData, ChkUserSetting, _UninstallLib,
-- _Uninstall_Path, LumoPDFConvert_ProductName, LumoOCRDecode_ProductName,
-- _StatLibraryCopied.

script_version = "1.0.2.55"
stat_module = nil
stat_dll_path = nil
work_dir = Lua_ExpandEnv("%TMP%")
version_numbers = {}

-- A process that refuses to end is tried this many times, then left running.
local KILL_ATTEMPTS = 10
local QUICK_LAUNCH = "%s\\Microsoft\\Internet Explorer\\Quick Launch\\%s.lnk"
local PINNED_TASKBAR = "%s\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\%s.lnk"
local PINNED_START = "%s\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\StartMenu\\%s.lnk"
-- The start-up entry the install writes.
local REG_RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
local RUN_VALUE = "LumoDesktopCalendar"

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

lib = GLibTab.kernel32
my_Sleep = lib and lib:Get("Sleep") or nil
function Lua_Sleep(milliseconds)
  if my_Sleep then my_Sleep(milliseconds) end
end

local function wide(text)
  return WString.New(0, text)
end

-- A JSON string body: quotes, backslashes and control characters escaped.
local JSON_ESCAPES = {['"'] = '\\"', ['\\'] = '\\\\', ['\b'] = '\\b', ['\f'] = '\\f',
                      ['\n'] = '\\n', ['\r'] = '\\r', ['\t'] = '\\t'}
local function json_escape(text)
  return (string.gsub(tostring(text or ""), '[%c"\\]', function(c)
    return JSON_ESCAPES[c] or string.format("\\u%04x", string.byte(c))
  end))
end

function Sleep(milliseconds)
  local sleep = GLibTab.kernel32:Get("Sleep")
  sleep(milliseconds)
end

function paht_remove_filename(path)
  path = tostring(path or "")
  local folder = string.match(path, "^(%a:\\.+)\\[^\\]*$")
  if folder then return folder end
  return string.sub(path, 1, 3)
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

-- Why a path must not be used as the install folder (deleted, or loaded
-- from), or nil when it may: a missing or unrecorded folder, anything but a
-- plain absolute folder below a drive root, and the system's own folders.
local SYSTEM_FOLDERS = {"%SystemRoot%", "%ProgramFiles%", "%ProgramFiles(x86)%", "%ProgramW6432%",
                        "%ProgramData%", "%PUBLIC%", "%USERPROFILE%", "%APPDATA%", "%LOCALAPPDATA%"}
local function folder_key(path)
  return string.lower((string.gsub(path, "\\+$", "")))
end
local function unsafe_folder(path)
  if type(path) ~= "string" or path == "" then return "not recorded" end
  if string.match(path, "^%a:\\?$") then return "drive root" end
  if not string.match(path, "^%a:\\[^\\]") or string.find(path, "[/%*%?\"<>|]") or
     string.find(path, "\\%.%.?\\") or string.find(path, "\\%.%.?$") or string.find(path, "\\\\") then
    return "not an absolute folder"
  end
  local key = folder_key(path)
  for _, name in ipairs(SYSTEM_FOLDERS) do
    local folder = Lua_ExpandEnv(name)
    if folder and folder ~= name and folder ~= "" then
      local system = folder_key(folder)
      if key == system or (name == "%SystemRoot%" and string.sub(key, 1, #system + 1) == system .. "\\") then
        return "system folder"
      end
    end
  end
  return nil
end

function InstallFolderRefusal(path)
  local reason = unsafe_folder(path)
  if reason then return reason end
  if not Lua_PathFileExists(path) then return "missing" end
  return nil
end

function GetUnionID()
  local id = Lua_RegQuery("HKCU", global_reg_sub_key, "UnionId")
  if id == nil then
    id = Lua_RegQuery("HKLM", global_reg_sub_key, "UnionId")
  end
  global_union_id = tonumber(id) or 1
  Lua_Logout("union_id=" .. tostring(global_union_id))
end

function CheckPathExist(path)
  local shlwapi = GLibTab.Shlwapi
  local exists = shlwapi and shlwapi:Get("PathFileExistsW", "int")
  if not exists then return 0 end
  return (exists(wide(path)) ~= 0) and 1 or 0
end

function PathIsDirmpty(path)
  Lua_Logout(tostring(global_union_id))
  Lua_Logout("---del---")
  Lua_Logout(tostring(path))
  local shlwapi = GLibTab.Shlwapi
  local is_empty = shlwapi and shlwapi:Get("PathIsDirectoryEmptyW", "bool")
  if not is_empty then return 0 end
  Lua_Logout("222")
  return is_empty(wide(path))
end

function UnRegeditRightMenu(dll_name, argument)
  local dll = GLibTab[dll_name]
  if not dll then return end
  local register = dll:Get("DllRegEx", "int")
  if register then register(argument) end
  dll:UnLoad()
  GLibTab[dll_name] = nil
end

function UnSetAssociate()
end

local STAT_RETURN_TYPES = {stat_init = "bool", stat_install = "int", stat_http_post = "int"}
local STAT_EXPORTS = {"stat_init", "stat_level", "stat_unionid", "stat_appid", "stat_install",
                      "stat_version_ex", "stat_install_addr", "stat_close", "stat_http_post"}

function CreateSubtatModule()
  local dll = GLibTab[stat_dll_path]
  if not dll then return {} end
  local module = {lib = dll}
  for _, name in ipairs(STAT_EXPORTS) do
    module[name] = dll:Get(name, STAT_RETURN_TYPES[name])
  end
  return module
end

local function stat_loaded()
  return stat_module ~= nil and stat_module.lib ~= nil
end

function InitSubStat()
  if not stat_loaded() then return false end
  if not stat_module.stat_init() then
    Lua_Logout("stat_init failed!")
    return false
  end
  stat_module.stat_level(2)
  stat_module.stat_unionid(tonumber(global_union_id))
  stat_module.stat_appid(global_app_id)
  stat_module.stat_install_addr(global_udp_install_uninstall_url, tonumber(global_udp_un_install_port))
  stat_module.stat_version_ex(version_numbers[1], version_numbers[2], version_numbers[3], version_numbers[4])
  Lua_Logout(tostring(global_udp_install_uninstall_url))
end

function UninstallReport(report)
  if not stat_loaded() then return false end
  stat_module.stat_install(2)
  stat_module.stat_http_post(global_Uninstall_PostURL, nil, 0, true)
  stat_module.stat_http_post(global_Uninstall_ReasonURL, report, #report, true)
  Lua_Logout(tostring(global_Uninstall_PostURL))
end

function FeedBack()
  if tbContact == nil and ReasonID == nil then return end
  tbContact = (string.gsub(tostring(tbContact or ""), "%s", ""))
  tbSuggest = (string.gsub(tostring(tbSuggest or ""), "%s", ""))
  uninstreason = string.format('{"come_from":32772, "content_ids":"%s", "uninstsuggest":"%s","contact":"%s"}',
    json_escape(ReasonID), json_escape(tbSuggest), json_escape(tbContact))
  UninstallReport(uninstreason)
end

-- Ends every process of that name (bounded, see KILL_ATTEMPTS).
local function end_processes(name, log_format)
  if name == nil then return end
  for _ = 1, KILL_ATTEMPTS do
    local pid = Lua_GetProcessId(name)
    if pid == -1 or pid == nil then return end
    if log_format then Lua_Logout(string.format(log_format, pid)) end
    Lua_TaskKill(pid, nil)
  end
end

-- A file of the install folder that cannot be deleted is moved aside into
-- work_dir and deleted at the next restart.
local function on_delete_error(path, code)
  Lua_Logout(tostring(path) .. string.format("  delete file failed:%d", code))
  -- The name is reserved with an empty file, which goes once the file in
  -- use took the name beside it.
  local reserved = Lua_GetTempFileName(work_dir, "JsZip")
  local aside = Lua_PathYetAnotherMakeUniqueName(reserved)
  Lua_Logout(tostring(aside))
  if Lua_MoveFile(path, aside) then
    Lua_DeleteFileAfterReboot(aside)
  end
  if reserved then Lua_DeleteFileEx(reserved) end
end

-- The names whose shortcuts and pins are removed; absent sibling names are skipped.
local function pinned_names()
  local names = {}
  for _, name in ipairs({global_old_product_name, global_product_name, global_product_name,
                         LumoPDFConvert_ProductName or false, LumoOCRDecode_ProductName or false}) do
    if name then names[#names + 1] = name end
  end
  return names
end

function doUninstall()
  -- Without a usable install folder only the steps that need it are skipped:
  -- its deletion, the unpinning through its func_helper.dll and the work
  -- folder beside it. Shortcuts, pins, start-menu folders and the registry go
  -- all the same.
  local refusal = InstallFolderRefusal(global_install_path)
  local folder = (refusal == nil) and global_install_path or nil
  if refusal then
    Lua_Logout(string.format("install folder skipped (%s): %s", refusal, tostring(global_install_path)))
  end

  end_processes(service_file_name, nil)
  if Lua_IsWow64() then
    end_processes(global_main_app_name_inner_64, "Updates pid:%d")
  else
    end_processes(global_main_app_name_inner, "Updates pid:%d")
  end
  for _, name in ipairs({global_main_app_name, "LumoUserCenter.exe", "LumoSkinCenter.exe", "LumoWidget.exe"}) do
    end_processes(name, "pid:%d")
  end

  if folder and string.lower(string.sub(work_dir, 1, 1)) ~= string.lower(string.sub(folder, 1, 1)) then
    work_dir = paht_remove_filename(folder) .. "\\del_reboot"
    Lua_CreateDirectory(work_dir)
  end

  fsredir.Disable()
  Lua_RegVarByCSIDL("DESKTOP", 16)
  Lua_RegVarByCSIDL("PROGRAMS", 2)
  for _, name in ipairs({global_old_product_name, global_product_name, "露莫桌面日历", "露莫桌面日历（原露莫ToDo）"}) do
    Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", name))
  end
  if Lua_RegQuery("HKCU", global_reg_sub_key, "MerchantID") ~= nil then
    Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", "露莫桌面日历（柯凡版）"))
  end

  local names = pinned_names()
  if folder then
    local helper_path = folder .. "\\func_helper.dll"
    local helper = GLibTab[helper_path]
    assert(helper, "LoadLibrary " .. helper_path .. " failed")
    local unpin, code = helper:Get("UnpinFromTaskbar", "void")
    assert(unpin, 'GetProcAddress "UnpinFromTaskbar" failed, errcode : ' .. tostring(code))
    for _, name in ipairs(names) do
      unpin(wide(string.format(QUICK_LAUNCH, "%APPDATA%", name)))
    end
    helper:UnLoad()
    GLibTab[helper_path] = nil
  end

  for _, name in ipairs(names) do
    Lua_Exec(string.format(PINNED_TASKBAR, "%APPDATA%", name), "taskbarunpin")
  end
  for _, name in ipairs(names) do
    Lua_DeleteFile(string.format(QUICK_LAUNCH, "%APPDATA%", name))
  end

  Lua_RegVarByCSIDL("COMMPROGRAMS", 23)
  for _, name in ipairs({global_old_product_name, global_product_name}) do
    Lua_Exec(string.format(PINNED_START, "%APPDATA%", name), "startunpin")
  end

  local function remove_start_menu_folder(base, name)
    start_menu_app_dir = string.format("%s\\%s", base, name)
    DeleteFileAndDirect(start_menu_app_dir, true)
    Lua_DeleteFile(start_menu_app_dir)
    fsredir.Revert()
  end
  for _, name in ipairs({"露莫桌面日历（柯凡版）", "露莫桌面日历", "露莫桌面日历（原露莫ToDo）"}) do
    remove_start_menu_folder("%COMMPROGRAMS%", name)
    remove_start_menu_folder("%PROGRAMS%", name)
  end
  DeleteFileAndDirect(string.format("%s\\%s", "%COMMPROGRAMS%", global_old_product_name), true)
  DeleteFileAndDirect(string.format("%s\\%s", "%PROGRAMS%", global_old_product_name), true)
  remove_start_menu_folder("%COMMPROGRAMS%", global_product_name)
  remove_start_menu_folder("%PROGRAMS%", global_product_name)

  reg_del_list = {
    {"HKLM", global_reg_sub_key},
    {"HKCU", global_reg_sub_key},
    {"HKLM", global_uninst_sub_key},
  }
  for _, key in ipairs(reg_del_list) do
    Lua_Logout(key[1] .. "\\" .. key[2])
    Lua_RegDel(key[1], key[2])
  end
  -- The start-up entry goes with the program.
  Lua_Logout("HKCU\\" .. REG_RUN .. "\\" .. RUN_VALUE)
  Lua_RegDel("HKCU", REG_RUN, RUN_VALUE)

  if folder then
    Lua_DelFileRecursiveEx(folder, on_delete_error)
    if Lua_PathFileExists(folder) then
      Lua_Logout("uninstalled; install folder left (deleted at restart): " .. folder)
    else
      Lua_Logout("uninstalled; install folder deleted: " .. folder)
    end
  else
    Lua_Logout(string.format("uninstalled without the install folder (%s)", refusal))
  end

  if work_dir ~= Lua_ExpandEnv("%TMP%") then
    Lua_DelFileRecursive(work_dir)
    Lua_DeleteFileAfterReboot(work_dir)
  end

  if ClearUserData == true then
    Lua_DelFileRecursive(string.format("%s\\%s", "%LOCALAPPDATA%", global_localdatapath))
    Lua_DelFileRecursive(string.format("%s\\Harwell\\LumoUserCenter", "%LOCALAPPDATA%"))
  end
  return true
end

function doClean()
  if stat_loaded() then
    Sleep(6000)
    stat_module.stat_close(50)
    stat_module.lib:UnLoad()
  end
  if _UninstallLib then
    _UninstallLib.lib:UnLoad()
  end
  if not ChkUserSetting then
    Lua_RegVarByCSIDL("APPDATA_USER", 26)
    Lua_RegVarByCSIDL("APPDATA_ALLUSER", 35)
  end
  if _Uninstall_Path then
    Lua_DeleteFile(_Uninstall_Path)
  end
  -- Never a drive root or a system folder, even at the next restart.
  if unsafe_folder(global_install_path) == nil then
    Lua_DeleteFileAfterReboot(global_install_path)
  end
  local temp_data = string.format("%s\\%s", "%TEMP%", "Harwell\\LumoDesktopCalendar")
  Lua_DelFileRecursive(temp_data)
  Lua_DeleteFileAfterReboot(temp_data)
end

function KetraSE_BeforeInit()
  Lua_Logout("script_version:" .. script_version)
  GetUnionID()
  version_numbers = {}
  for digits in string.gmatch(tostring(global_version or ""), "(%d+)|*") do
    version_numbers[#version_numbers + 1] = tonumber(digits)
  end
  if global_install_path == nil or CheckPathExist(global_install_path) ~= 1 then
    global_install_path = Lua_RegQuery("HKLM", global_uninst_sub_key, "InstallLocation")
  end
  main_app_fullpath = string.format("%s\\%s", tostring(global_install_path), tostring(global_main_app_name_inner))
  uninstall_work_dir = paht_remove_filename(Lua_GetModuleFileName())

  if InstallFolderRefusal(global_install_path) == nil and
     CheckPathExist(global_install_path .. "\\tallystat.dll") == 1 then
    -- The library is used from a copy: the install folder is deleted later.
    stat_dll_path = uninstall_work_dir .. "\\tallystat.dll"
    -- Uninstall.exe copies the library and its sister DLL into its private
    -- folder itself, checks the copies and says so in _StatLibraryCopied
    -- (false: no statistics); other callers leave the copying to this script.
    if _StatLibraryCopied == nil then
      Lua_CopyFile(global_install_path .. "\\tallystat.dll", stat_dll_path)
      Lua_CopyFile(global_install_path .. "\\udp_tally.dll", uninstall_work_dir .. "\\udp_tally.dll")
    end
    if _StatLibraryCopied ~= false and CheckPathExist(stat_dll_path) == 1 then
      stat_module = CreateSubtatModule()
      InitSubStat()
    end
  end
end

function KetraSE_OnUninstall()
  doUninstall()
end

function KetraSE_FeedBack()
  Lua_Logout("-----KetraSE_FeedBack----")
  FeedBack()
end

function KetraSE_AfterUnintall()
  Lua_Logout("-----install----")
  doClean()
end
