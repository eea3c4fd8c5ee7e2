"""The install and uninstall scripts run in the build machine's Lua 5.2 with the
host's operations replaced by recorders (tests/host/script_stubs.lua), so their
own decisions can be checked without Windows: command-line and file-name
markers, the version number, the registry list, exits, reports and feedback."""
import json
import os
import subprocess
import sys

import pytest

ROOT = os.environ.get("KETRA_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STUBS = os.path.join(ROOT, "tests", "host", "script_stubs.lua")
SETTINGS = os.path.join(ROOT, "scripts", "settings.lua")
INSTALL = os.path.join(ROOT, "scripts", "install.lua")
UNINSTALL = os.path.join(ROOT, "scripts", "uninstall.lua")
sys.path.insert(0, os.path.join(ROOT, "tools"))
from ketra_names import WINDOW_CLASSES as WND  # noqa: E402

REG = "SOFTWARE\\LumoDesktopCalendar"
UNINST = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoDesktopCalendarCorvane"
FOLDER = "C:\\Program Files\\Harwell\\LumoDesktopCalendar"
# The same keys written inside a Lua string literal.
REG_L = REG.replace("\\", "\\\\")
UNINST_L = UNINST.replace("\\", "\\\\")


def run_lua(script, scenario, setup="", settings_extra=""):
    prog = "\n".join([
        "dofile[[%s]]" % STUBS, setup, "dofile[[%s]]" % SETTINGS, settings_extra,
        "dofile[[%s]]" % script, "result = {}", scenario, "print(dump(result))"])
    p = subprocess.run(["lua5.2", "-"], input=prog, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout.strip().splitlines()[-1])


def lua_str(s):
    return "[==[" + s + "]==]"


# --- install: KetraSE_BeforeInit ------------------------------------------------

BEFORE_INIT = """
result.exit = run_hook("KetraSE_BeforeInit")
for _, k in ipairs({"global_ss_install", "global_ss_run", "global_show_completewindow", "global_union_id",
                    "global_install_path", "DesktopShortcutChk", "StartMenuShortcutChk", "QuickLaunchChk",
                    "ShouldStartWithWindowsChk", "InstallSearchServer", "oem_union_id", "global_cover_unionId",
                    "installed_union_id"}) do
  result[k] = _G[k]
end
result.boxes = calls_of("Lua_MsgBox")
"""


def before_init(argv=None, module="C:\\test\\setup.exe", setup="", settings_extra=""):
    argv_lua = "{" + ",".join(lua_str(a) for a in [module] + list(argv or [])) + "}"
    setup = "ARGV = %s\nMODULE_PATH = %s\n%s" % (argv_lua, lua_str(module), setup)
    return run_lua(INSTALL, BEFORE_INIT, setup=setup, settings_extra=settings_extra)


@pytest.mark.parametrize("argv, expected", [
    ([], {"global_ss_install": False, "global_show_completewindow": True, "global_union_id": 1001,
          "global_install_path": FOLDER}),
    (["/s"], {"global_ss_install": True, "global_show_completewindow": False}),
    (["-s"], {"global_ss_install": True, "global_show_completewindow": False}),
    (["/S"], {"global_ss_install": False, "global_show_completewindow": True}),
    (["-S", "-UID=77", "-PATH=D:\\x"], {"global_ss_install": False, "global_union_id": 1001,
                                        "global_install_path": FOLDER}),
    (["-uid=4321"], {"global_union_id": 4321}),
    (["-uid:12"], {"global_union_id": 12}),
    (["/uid:3"], {"global_union_id": 3}),
    (["-uid=abc"], {"global_union_id": None}),
    (["-uid=5", "-uid=6"], {"global_union_id": 6}),
    (['-path="D:\\My Apps\\Lumo"'], {"global_install_path": '"D:\\My Apps\\Lumo"'}),
    (["-path:D:\\A"], {"global_install_path": "D:\\A"}),
    (["/path:E:\\B"], {"global_install_path": "E:\\B"}),
    (["/path=E:\\B"], {"global_install_path": FOLDER}),
])
def test_command_line(argv, expected):
    r = before_init(argv)
    assert r.get("exit") is None
    for k, v in expected.items():
        assert r.get(k) == v, k


def test_silent_switch_ignored_when_silent_install_disabled():
    r = before_init(["/s"], settings_extra="global_enable_ss_install = false")
    assert r.get("global_ss_install") is False


OPTIONS = ["DesktopShortcutChk", "StartMenuShortcutChk", "QuickLaunchChk", "ShouldStartWithWindowsChk",
           "InstallSearchServer"]


@pytest.mark.parametrize("title, argv, ss, run, off", [
    ("LumoDesktopCalendar_setup", [], False, False, []),
    ("LumoDesktopCalendar_setup@st", [], True, True, []),
    ("LumoDesktopCalendar_setup@stt", [], True, False, []),
    ("LumoDesktopCalendar_setup@ST", [], True, True, []),  # the title is compared in lower case
    ("setup@st@dtc", [], True, True, ["DesktopShortcutChk"]),
    ("setup@dtc", [], False, False, []),  # markers of options count only in a silent install
    ("setup@dtc", ["/s"], True, False, ["DesktopShortcutChk"]),
    ("setup@stt@dto@dtc", [], True, False, ["DesktopShortcutChk"]),
    ("setup@stt@dtc@dto", [], True, False, ["DesktopShortcutChk"]),  # the closing marker decides
    ("setup@stt@smc@qlc@swc@ssc", [], True, False, OPTIONS[1:]),
    ("setup@stt@smo@qlo", [], True, False, []),
])
def test_file_name_markers(title, argv, ss, run, off):
    r = before_init(argv, module="C:\\Users\\u\\Downloads\\%s.exe" % title)
    assert r["global_ss_install"] is ss
    assert r["global_ss_run"] is run
    for option in OPTIONS:
        assert r[option] is (option not in off), option


def test_default_silent_install_starts_the_application():
    r = before_init([], settings_extra="global_default_ss_install = true")
    assert (r["global_ss_install"], r["global_ss_run"]) == (True, True)


@pytest.mark.parametrize("module, oem", [
    ("C:\\d\\LumoDesktopCalendar_setup-3456.exe", "3456"),
    ("C:\\d\\Lumo_a-12-78x.exe", "78"),
    ("C:\\d\\LumoDesktopCalendar-3456.exe", 2001),  # no "_" before the "-"
    ("C:\\d\\LumoDesktopCalendar_setup.exe", 2001),
])
def test_oem_union_id_from_file_name(module, oem):
    assert before_init([], module=module)["oem_union_id"] == oem


@pytest.mark.parametrize("module, disable, union", [
    ("C:\\d\\LumoDesktopCalendar_2345_x.exe", "false", 2345),
    ("C:\\d\\lumodesktopcalendar_2345_x.exe", "false", 2345),
    ("C:\\d\\LumoDesktopCalendar_2345_x.exe", "true", 1001),  # this build's settings
    ("C:\\d\\LumoDesktopCalendar_99_x.exe", "false", 1001),
    ("C:\\d\\LumoDesktopCalendar_2345.exe", "false", 1001),
    ("C:\\d\\Other_2345_x.exe", "false", 1001),
])
def test_union_id_from_file_name(module, disable, union):
    r = before_init([], module=module, settings_extra="global_disable_analyze_params_from_file_name = " + disable)
    assert r["global_union_id"] == union


@pytest.mark.parametrize("setup, folder", [
    ("", FOLDER),
    ("REG['HKLM\\\\%s\\\\InstallLocation'] = 'D:\\\\L'" % UNINST_L, "D:\\L"),
    # HKCU is the user's to change: its AppPath alone never names the folder
    # that the elevated install writes into.
    ("REG['HKCU\\\\%s\\\\AppPath'] = 'C:\\\\Users\\\\Public\\\\U'" % REG_L, FOLDER),
    ("REG['HKLM\\\\%s\\\\AppPath'] = 'D:\\\\M'; REG['HKCU\\\\%s\\\\AppPath'] = 'D:\\\\U'" % (REG_L, REG_L), "D:\\M"),
    ("REG['HKLM\\\\%s\\\\AppPath'] = 'D:\\\\M'; REG['HKCU\\\\%s\\\\AppPath'] = 'D:\\\\M'" % (REG_L, REG_L), "D:\\M"),
    ("WOW64 = true", "C:\\Program Files (x86)\\Harwell\\LumoDesktopCalendar"),
])
def test_install_folder(setup, folder):
    assert before_init([], setup=setup)["global_install_path"] == folder


@pytest.mark.parametrize("setup, settings_extra, code, box", [
    ("OS_VERSION = 5", "", 10, "露莫桌面日历（原露莫ToDo） 目前只支持WIN7和更新的Windows操作系统！"),
    ("REG['HKCU\\\\%s\\\\UnionId'] = 7777; REG['HKLM\\\\%s\\\\AppPath'] = 'C:\\\\x'" % (REG_L, REG_L),
     "global_disable_cover = true", 0, None),
    # A folder recorded only under HKCU is no recorded install.
    ("REG['HKCU\\\\%s\\\\UnionId'] = 7777; REG['HKCU\\\\%s\\\\AppPath'] = 'C:\\\\x'" % (REG_L, REG_L),
     "global_disable_cover = true", None, None),
    ("REG['HKCU\\\\%s\\\\UnionId'] = 1001; REG['HKCU\\\\%s\\\\AppPath'] = 'C:\\\\x'" % (REG_L, REG_L),
     "global_disable_cover = true", None, None),
    ("REG['HKCU\\\\%s\\\\UnionId'] = 7777" % REG_L, "global_disable_cover = true", None, None),
])
def test_before_init_exits(setup, settings_extra, code, box):
    r = before_init([], setup=setup, settings_extra=settings_extra)
    assert r.get("exit") == code
    assert [b[1] for b in r["boxes"]] == ([box] if box else [])


@pytest.mark.parametrize("recorded, cover, installed", [(None, False, 0), (7777, False, 7777), (1999, True, 1999)])
def test_recorded_union_id(recorded, cover, installed):
    setup = "REG['HKLM\\\\%s\\\\UnionId'] = %d" % (REG_L, recorded) if recorded else ""
    r = before_init([], setup=setup)
    assert (r["global_cover_unionId"], r["installed_union_id"]) == (cover, installed)


# --- install: KetraSE_BeforeInstall and CheckClient ----------------------------

@pytest.mark.parametrize("version, dw, numbers", [
    ("3.2.4.38", 302040038, [3, 2, 4, 38]),
    ("1.2.3.4.5", 102030004, [1, 2, 3, 4, 5]),
    ("10.1", None, [10, 1]),
])
def test_packed_version(version, dw, numbers):
    r = run_lua(INSTALL, """
global_ss_install = true
InstallPath = "D:\\\\Lumo"
result.exit = run_hook("KetraSE_BeforeInstall")
result.dw, result.list, result.path = global_dwversion, global_tb_version, global_install_path
result.mkdir = calls_of("Lua_CreateDirectory")
""", settings_extra="global_version = %s" % lua_str(version))
    assert r.get("exit") is None
    assert (r.get("dw"), r["list"], r["path"]) == (dw, numbers, "D:\\Lumo")
    assert r["mkdir"] == [["Lua_CreateDirectory", "D:\\Lumo"]]


@pytest.mark.parametrize("silent, merchant, window, answer, asked, code", [
    ("false", None, 0, 1, False, None),
    ("false", None, 1234, 1, True, None),
    ("false", None, 1234, 2, True, 0),
    ("true", None, 1234, 2, False, None),
    ("false", "abc", 1234, 2, False, None),
    ("false", "", 1234, 2, True, 0),
])
def test_running_application_question(silent, merchant, window, answer, asked, code):
    setup = "ANSWERS.FindWindowW = %d\nMSGBOX_ANSWER = %d\n" % (window, answer)
    if merchant is not None:
        setup += "REG['HKCU\\\\%s\\\\MerchantID'] = %s\n" % (REG_L, lua_str(merchant))
    r = run_lua(INSTALL, """
global_ss_install = %s
InstallPath = "D:\\\\Lumo"
result.exit = run_hook("KetraSE_BeforeInstall")
result.boxes = calls_of("Lua_MsgBox")
result.find = calls_of("FindWindowW")
""" % silent, setup=setup)
    assert r.get("exit") == code
    if asked:
        assert r["boxes"] == [["Lua_MsgBox", "检测到 露莫桌面日历 正在运行\r\n选择[确定]强制关闭，[取消]取消安装",
                               "露莫桌面日历 - 安装", 65585]]
        assert r["find"][0][1] == WND.kAppMainWindowClass
    else:
        assert r["boxes"] == []


# --- install: KetraSE_OnInstall ------------------------------------------------

ON_INSTALL = """
global_install_path = %(folder)s
global_dwversion = 302040038
result.exit = run_hook("KetraSE_OnInstall")
result.regadd = calls_of("Lua_RegAdd")
result.regdel = calls_of("Lua_RegDel")
result.boxes = calls_of("Lua_MsgBox")
result.unzip = calls_of("Lua_UnCompress7z")
result.extract = calls_of("Lua_ExtractResource")
result.kill = calls_of("Lua_KillAllTaskByName")
result.shortcuts = calls_of("Lua_CreateShortcut")
result.desktop = calls_of("CreateDesktopShortcut")
result.taskbar = calls_of("CreateTaskbarShortcut")
result.mkdir = calls_of("Lua_CreateDirectory")
result.delete_tree = calls_of("Lua_DelFileRecursive")
result.reboot = calls_of("Lua_DeleteFileAfterReboot")
result.allow = calls_of("AllowAccountPrivilege")
result.order = {}
for _, c in ipairs(CALLS) do result.order[#result.order + 1] = c[1] end
"""


def on_install(setup="", settings_extra="", folder=FOLDER, before=""):
    return run_lua(INSTALL, before + ON_INSTALL % {"folder": lua_str(folder)}, setup=setup,
                   settings_extra=settings_extra)


def expected_registry(union=1001, oem=2001, cover=False, folder=FOLDER):
    rows = [
        ("HKLM", REG, "AppPath", "REG_SZ", folder, True),
        ("HKLM", REG, "UnionId", "REG_DWORD", union, cover),
        ("HKLM", REG, "OEMUnionId", "REG_DWORD", oem, cover),
        ("HKLM", REG, "OemID", "REG_DWORD", 1, True),
        ("HKLM", REG, "UserID", "REG_BINARY", 0, True),
        ("HKCU", REG, "AppPath", "REG_SZ", folder, True),
        ("HKCU", REG, "UnionId", "REG_DWORD", union, cover),
        ("HKCU", REG, "OEMUnionId", "REG_DWORD", oem, cover),
        ("HKCU", REG, "OemID", "REG_DWORD", 1, True),
        ("HKCU", REG, "UserID", "REG_BINARY", 0, True),
        ("HKCU", REG, "DisplayVersion", "REG_SZ", "3.2.4.38", True),
        ("HKCU", REG, "Version", "REG_DWORD", 302040038, True),
        ("HKCU", REG, "SearchHtmlUpdate", "REG_DWORD", 1, True),
        ("HKCU", REG, "InstallForService", "REG_DWORD", 1, True),
        ("HKCU", REG, "LUMORECORD_APP_ID", "REG_DWORD", 10003, True),
        ("HKLM", UNINST, "DisplayIcon", "REG_SZ", folder + "\\LumoDesktopCalendar.exe", True),
        ("HKLM", UNINST, "DisplayName", "REG_SZ", "露莫桌面日历（原露莫ToDo）", True),
        ("HKLM", UNINST, "DisplayVersion", "REG_SZ", "3.2.4.38", True),
        ("HKLM", UNINST, "EstimatedSize", "REG_DWORD", 182958560 / 1024, True),
        ("HKLM", UNINST, "NoModify", "REG_DWORD", 1, True),
        ("HKLM", UNINST, "NoRepair", "REG_DWORD", 1, True),
        ("HKLM", UNINST, "Publisher", "REG_SZ", "北京凯特拉信息技术有限公司", True),
        ("HKLM", UNINST, "UninstallString", "REG_SZ", '"%s\\Uninstall.exe"' % folder, True),
        ("HKLM", UNINST, "InstallLocation", "REG_SZ", folder, True),
    ]
    return [["Lua_RegAdd"] + list(r) for r in rows]


def registry_list(r):
    """The 25 records written between the fourth and fifth log marks."""
    adds = r["regadd"]
    start = next(i for i, c in enumerate(adds) if c[3] == "AppPath")
    return adds[start:start + 25]


def test_registry_list_in_order():
    r = on_install()
    assert r.get("exit") is None
    written = registry_list(r)
    assert written[:24] == expected_registry()
    date = written[24]
    assert date[:4] == ["Lua_RegAdd", "HKLM", UNINST, "InstallDate"] and date[6] is True
    assert len(date[5]) == 8 and date[5].isdigit()
    assert round(written[18][5]) == 178670


def test_registry_list_with_recorded_reserved_id_and_missing_uid():
    r = on_install(before="global_cover_unionId = true\nglobal_union_id = nil\noem_union_id = '3456'\n")
    got = registry_list(r)
    assert got[1] == ["Lua_RegAdd", "HKLM", REG, "UnionId", "REG_DWORD", None, True]
    assert got[2] == ["Lua_RegAdd", "HKLM", REG, "OEMUnionId", "REG_DWORD", "3456", True]


def test_custom_records_follow_the_list():
    r = on_install(settings_extra="global_custom_reg_list = {{hkey='HKCU', subkey='S\\\\X', value='v', "
                                  "datatype='REG_SZ', data='d', overwrite=false}}")
    adds = r["regadd"]
    i = adds.index(registry_list(r)[-1])
    assert adds[i + 1] == ["Lua_RegAdd", "HKCU", "S\\X", "v", "REG_SZ", "d", False]


def test_payload_and_uninstaller_files_before_registry():
    r = on_install()
    unzip = r["unzip"]
    assert len(unzip) == 1 and unzip[0][:5] == ["Lua_UnCompress7z", "App.7z", FOLDER, False, None]
    # Then the list of the files placed, beside the uninstaller's chunks.
    assert unzip[0][5:] == ["<function>", FOLDER + "\\Uninst.files"]
    assert r["extract"] == [["Lua_ExtractResource", "LUA", "GLOBAL_VAR.LUAC", FOLDER + "\\Uninst.dar0"],
                            ["Lua_ExtractResource", "LUA", "UNINSTSCRIPT.LUAC", FOLDER + "\\Uninst.dar1"]]
    order = r["order"]
    assert order.index("Lua_UnCompress7z") < order.index("Lua_ExtractResource") < order.index("Lua_RegAdd")
    assert [k[1] for k in r["kill"]] == ["LumoWidget.exe", "LumoDesktopCalendar64.exe", "LumoDesktopCalendar.exe",
                                         "LumoDesktopCalendar.exe", "LumoToDo.exe", "LumoUserCenter.exe"]
    assert order.index("Lua_KillAllTaskByName") < order.index("Lua_UnCompress7z")
    assert r["allow"] == [["AllowAccountPrivilege", FOLDER]]


@pytest.mark.parametrize("create", [True, False])
def test_log_folders_exist_before_the_helper_sets_their_rights(create):
    r = on_install(settings_extra="global_create_log_folder = %s\n" % ("true" if create else "false"))
    logs = [["Lua_CreateDirectory", FOLDER + "\\log"], ["Lua_CreateDirectory", FOLDER + "\\ZipUpdater\\log"]]
    made = [m for m in r["mkdir"] if m in logs]
    assert made == (logs if create else [])
    if create:
        # Made first, so that the helper gives them their own rights on a first install too.
        order = r["order"]
        last_mkdir = len(order) - 1 - order[::-1].index("Lua_CreateDirectory")
        assert last_mkdir < order.index("AllowAccountPrivilege")


def test_extraction_failure_shows_the_box_and_exits_before_the_registry():
    r = on_install(setup="ANSWERS.Lua_UnCompress7z = false")
    assert r.get("exit") == 11
    assert r["boxes"] == [["Lua_MsgBox", "释放文件时出现错误，安装程序将终止！", "露莫桌面日历 - 安装"]]
    assert r["regadd"] == [] and r["extract"] == []


def test_missing_helper_library_is_a_script_error_before_the_registry():
    prog = ON_INSTALL % {"folder": lua_str(FOLDER)}
    with pytest.raises(AssertionError, match="LoadLibrary .*func_helper.dll failed"):
        run_lua(INSTALL, prog, setup="MISSING_DLLS[ %s ] = true" % lua_str(FOLDER + "\\func_helper.dll"))


@pytest.mark.parametrize("moved, decision", [(True, 0), (False, 2)])
def test_extraction_error_function(moved, decision):
    r = run_lua(INSTALL, """
global_install_path = "C:\\\\Program Files\\\\Lumo"
global_dwversion = 1
local cb
ANSWERS.Lua_UnCompress7z = function(_, _, _, _, f) cb = f return true end
ANSWERS.Lua_GetTempFileName = "C:\\\\Temp\\\\JsZ1.tmp"
ANSWERS.Lua_PathYetAnotherMakeUniqueName = "C:\\\\Temp\\\\JsZ1 (2).tmp"
ANSWERS.Lua_MoveFile = %s
run_hook("KetraSE_OnInstall")
CALLS = {}
result.decision = cb("C:\\\\Program Files\\\\Lumo\\\\a.dll", 32)
result.calls = CALLS
""" % ("true" if moved else "false"))
    assert r["decision"] == decision
    calls = r["calls"]
    assert calls[0] == ["Lua_Logout", "C:\\Program Files\\Lumo\\a.dll  创建文件出错:32"]
    assert ["Lua_GetTempFileName", "C:\\Temp", "JsZip"] in calls
    assert ["Lua_MoveFile", "C:\\Program Files\\Lumo\\a.dll", "C:\\Temp\\JsZ1 (2).tmp"] in calls
    assert (["Lua_DeleteFileAfterReboot", "C:\\Temp\\JsZ1 (2).tmp"] in calls) is moved
    # The empty reservation goes, moved or not, once the move was tried.
    move = calls.index(["Lua_MoveFile", "C:\\Program Files\\Lumo\\a.dll", "C:\\Temp\\JsZ1 (2).tmp"])
    assert calls.index(["Lua_DeleteFileEx", "C:\\Temp\\JsZ1.tmp"]) > move


def test_work_dir_on_the_install_drive():
    r = on_install(folder="D:\\A\\B")
    assert ["Lua_CreateDirectory", "D:\\A\\del_reboot"] in r["mkdir"]
    assert r["delete_tree"][-1] == ["Lua_DelFileRecursive", "D:\\A\\del_reboot"]
    assert r["reboot"][-1] == ["Lua_DeleteFileAfterReboot", "D:\\A\\del_reboot"]
    same_drive = on_install()
    assert not any("del_reboot" in str(c) for c in same_drive["mkdir"] + same_drive["reboot"])


@pytest.mark.parametrize("options, desktop, startmenu, run_entry", [
    ("", True, True, True),
    ("DesktopShortcutChk = false StartMenuShortcutChk = false ShouldStartWithWindowsChk = false", False, False, False),
])
def test_shortcuts_and_run_entry(options, desktop, startmenu, run_entry):
    r = on_install(before="DesktopShortcutChk = true StartMenuShortcutChk = true QuickLaunchChk = true "
                          "ShouldStartWithWindowsChk = true " + options + "\n")
    name = "露莫桌面日历（原露莫ToDo）"
    app = FOLDER + "\\LumoDesktopCalendar.exe"
    assert r["desktop"] == ([["CreateDesktopShortcut", app, WND.kAppMainWindowClass, name]] if desktop else [])
    links = [(c[1], c[2], c[3]) for c in r["shortcuts"]]
    if startmenu:
        assert links == [
            (app, "%%COMMPROGRAMS%%\\%s\\%s.lnk" % (name, name), "/menu"),
            (FOLDER + "\\Uninstall.exe", "%%COMMPROGRAMS%%\\%s\\卸载%s.lnk" % (name, name), ""),
            (app, "%%PROGRAMS%%\\%s\\%s.lnk" % (name, name), "/menu"),
            (FOLDER + "\\Uninstall.exe", "%%PROGRAMS%%\\%s\\卸载%s.lnk" % (name, name), "")]
        assert all(c[0] == "Lua_CreateShortcut" and len(c) == 5 for c in r["shortcuts"])
    else:
        assert links == []
    flags = {c[3]: c[5] for c in r["regadd"] if c[2] == REG and c[3] in ("QuickLaunchChk", "StartMenuShortcutChk")}
    assert flags == {"QuickLaunchChk": 1, "StartMenuShortcutChk": 1 if startmenu else 0}
    run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
    runs = [c for c in r["regadd"] if c[2] == run_key]
    dels = [c for c in r["regdel"] if c[2] == run_key]
    if run_entry:
        assert runs == [["Lua_RegAdd", "HKCU", run_key, "LumoDesktopCalendar", "REG_SZ",
                         '"%s\\LumoDesktopCalendar.exe" /startup system' % FOLDER, True]]
        assert dels == []
    else:
        assert runs == [] and dels == [["Lua_RegDel", "HKCU", run_key, "LumoDesktopCalendar"]]


@pytest.mark.parametrize("win11, created", [(True, True), (False, False)])
def test_taskbar_shortcut_only_on_windows_11(win11, created):
    r = on_install(setup="ANSWERS.IsOSWin11 = %s" % str(win11).lower(), before="QuickLaunchChk = true\n")
    expected = [["CreateTaskbarShortcut", FOLDER + "\\LumoDesktopCalendar.exe", "LumoRecordWnd_ToDo",
                 "露莫桌面日历（原露莫ToDo）"]] if created else []
    assert r["taskbar"] == expected
    assert ["Lua_RegAdd", "HKCU", REG, "QuickLaunchChk", "REG_DWORD", 1, True] in r["regadd"]


@pytest.mark.parametrize("setup, merchant_writes", [
    ("", [["HKCU", REG, "MerchantID", "REG_SZ", "5a3c9e01b7d24f", False]]),
    ("REG['HKLM\\\\%s\\\\AppPath'] = 'C:\\\\old'" % REG_L, []),
    ("REG['HKCU\\\\SOFTWARE\\\\LumoToDo\\\\MerchantID'] = 'former'; REG['HKCU\\\\%s\\\\AppPath'] = 'C:\\\\o'" % REG_L,
     [["HKCU", REG, "MerchantID", "REG_SZ", "former", False]]),
])
def test_merchant_id(setup, merchant_writes):
    r = on_install(setup=setup)
    assert [c[1:] for c in r["regadd"] if c[3] == "MerchantID"] == merchant_writes


def test_empty_merchant_id_is_deleted():
    r = on_install(setup="REG['HKCU\\\\%s\\\\MerchantID'] = ''" % REG_L)
    assert ["Lua_RegDel", "HKCU", REG, "MerchantID"] in r["regdel"]


# --- install: KetraSE_BeforeComplete -------------------------------------------

@pytest.mark.parametrize("installed, event, reported", [(0, 1, 1001), (7777, 3, 7777), (1999, 3, 1001)])
def test_install_report(installed, event, reported):
    r = run_lua(INSTALL, """
global_install_path = "C:\\\\P"
global_tb_version = {3, 2, 4, 38}
installed_union_id = %d
ANSWERS.stat_init = true
ANSWERS.stat_http_post = 1
result.exit = run_hook("KetraSE_BeforeComplete")
result.calls = {}
for _, c in ipairs(CALLS) do
  if c[1]:match("^stat_") or c[1] == "UnLoad" or c[1] == "SHChangeNotify" then result.calls[#result.calls + 1] = c end
end
""" % installed)
    assert r.get("exit") is None
    assert r["calls"] == [
        ["stat_unionid", reported], ["stat_appid", 111], ["stat_level", 2], ["stat_version_ex", 3, 2, 4, 38],
        ["stat_install_addr", "stat.lumocalendar.example", 8100], ["stat_init"], ["stat_install", event],
        ["stat_http_post", "https://api.lumocalendar.example/api/InstallStat", None, 0, True], ["stat_close", 50],
        ["UnLoad", "C:\\P\\tallystat.dll"], ["SHChangeNotify", 134217728, 3, 0, 0]]


def test_install_report_stops_when_the_library_does_not_start():
    r = run_lua(INSTALL, """
global_install_path = "C:\\\\P"
global_tb_version = {3, 2, 4, 38}
ANSWERS.stat_init = false
run_hook("KetraSE_BeforeComplete")
result.install = calls_of("stat_install")
result.post = calls_of("stat_http_post")
result.logged = {}
for _, c in ipairs(calls_of("Lua_Logout")) do result.logged[#result.logged + 1] = c[2] end
""")
    assert r["install"] == [] and r["post"] == []
    assert "stat_init failed!" in r["logged"]


@pytest.mark.parametrize("ss, run, started", [(True, True, True), (True, False, False), (False, True, False)])
def test_application_started_after_silent_install(ss, run, started):
    r = run_lua(INSTALL, """
global_install_path = "C:\\\\P"
global_tb_version = {3, 2, 4, 38}
global_ss_install, global_ss_run = %s, %s
run_hook("KetraSE_BeforeComplete")
result.exec = calls_of("Lua_ExplorerExec")
""" % (str(ss).lower(), str(run).lower()))
    assert r["exec"] == ([["Lua_ExplorerExec", "C:\\P\\LumoDesktopCalendar.exe", ""]] if started else [])


def test_split_keeps_the_piece_after_the_last_separator():
    r = run_lua(INSTALL, """
result.a = {Split("a_b_c", "_")}
result.b = {Split("abc", "_")}
result.c = {Split("_a_", "_")}
result.p = {paht_remove_filename("C:\\\\A\\\\B\\\\x.exe"), paht_remove_filename("C:\\\\x.exe"),
            paht_remove_filename("D:\\\\A\\\\B")}
""")
    assert r["a"] == [["a", "b", "c"], 3]
    assert r["b"] == [["abc"], 1]
    assert r["c"] == [["", "a", ""], 3]
    assert r["p"] == ["C:\\A\\B", "C:\\", "D:\\A"]


# --- uninstall -----------------------------------------------------------------

def uninstall(scenario, setup=""):
    base = "EXISTS['%s'] = true\n" % FOLDER.replace("\\", "\\\\")
    return run_lua(UNINSTALL, scenario, setup=base + setup)


FEEDBACK = """
global_install_path = %s
stat_dll_path = "C:\\\\Temp\\\\u\\\\tallystat.dll"
stat_module = CreateSubtatModule()
%%s
run_hook("KetraSE_FeedBack")
result.posts = calls_of("stat_http_post")
result.install = calls_of("stat_install")
""" % lua_str(FOLDER)


def test_feedback_report_removes_whitespace_and_keeps_the_length():
    r = uninstall(FEEDBACK % 'tbContact = "a b\\nc" tbSuggest = "x y" ReasonID = "1,2"')
    text = '{"come_from":32772, "content_ids":"1,2", "uninstsuggest":"xy","contact":"abc"}'
    assert r["install"] == [["stat_install", 2]]
    assert r["posts"] == [
        ["stat_http_post", "https://api.lumocalendar.example/api/UnInstallStat", None, 0, True],
        ["stat_http_post", "https://api.lumocalendar.example/api/v1/feedback/add", text, len(text.encode()), True]]


@pytest.mark.parametrize("suggest", ['say "hi"', "C:\\dir", "tab\there", "控制\x01", "中文"])
def test_feedback_report_is_valid_json(suggest):
    r = uninstall(FEEDBACK % ("ReasonID = '3' tbSuggest = %s" % lua_str(suggest)))
    body = json.loads(r["posts"][1][2])
    assert body["uninstsuggest"] == "".join(c for c in suggest if c not in " \t\n\r\v\f")
    assert r["posts"][1][3] == len(r["posts"][1][2].encode())


def test_no_feedback_without_contact_or_reasons():
    r = uninstall(FEEDBACK % 'tbSuggest = "x"')
    assert r["posts"] == [] and r["install"] == []


@pytest.mark.parametrize("setup, union", [
    ("", 1),
    ("REG['HKLM\\\\%s\\\\UnionId'] = 4444" % REG_L, 4444),
    ("REG['HKLM\\\\%s\\\\UnionId'] = 4444; REG['HKCU\\\\%s\\\\UnionId'] = 5555" % (REG_L, REG_L), 5555),
])
def test_uninstall_statistics_start(setup, union):
    r = uninstall("""
global_install_path = %s
EXISTS[global_install_path .. "\\\\tallystat.dll"] = true
ANSWERS.PathFileExistsW = 1
ANSWERS.stat_init = true
MODULE_PATH = "C:\\\\Temp\\\\u1\\\\Uninstall.exe"
run_hook("KetraSE_BeforeInit")
result.copy = calls_of("Lua_CopyFile")
result.stat = {}
for _, c in ipairs(CALLS) do if c[1]:match("^stat_") then result.stat[#result.stat + 1] = c end end
""" % lua_str(FOLDER), setup=setup)
    assert r["copy"] == [["Lua_CopyFile", FOLDER + "\\tallystat.dll", "C:\\Temp\\u1\\tallystat.dll"],
                         ["Lua_CopyFile", FOLDER + "\\udp_tally.dll", "C:\\Temp\\u1\\udp_tally.dll"]]
    assert r["stat"] == [["stat_init"], ["stat_level", 2], ["stat_unionid", union], ["stat_appid", 111],
                         ["stat_install_addr", "stat.lumocalendar.example", 8100],
                         ["stat_version_ex", 3, 2, 4, 38]]


ON_UNINSTALL = """
global_install_path = %s
%%s
result.exit = run_hook("KetraSE_OnUninstall")
result.kill = calls_of("Lua_TaskKill")
result.regdel = calls_of("Lua_RegDel")
result.tree = calls_of("Lua_DelFileRecursive")
result.treeex = calls_of("Lua_DelFileRecursiveEx")
result.deleted = calls_of("Lua_DeleteFile")
result.unpin = calls_of("UnpinFromTaskbar")
""" % lua_str(FOLDER)


def test_uninstall_gives_up_on_a_process_that_does_not_end():
    r = uninstall(ON_UNINSTALL % "ANSWERS.Lua_GetProcessId = function(name) return name == 'LumoWidget.exe' and 42 or -1 end")
    assert r.get("exit") is None
    assert r["kill"] == [["Lua_TaskKill", 42, None]] * 10


RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
# The keys, then the start-up entry the install wrote.
REG_REMOVED = [["Lua_RegDel", "HKLM", REG], ["Lua_RegDel", "HKCU", REG], ["Lua_RegDel", "HKLM", UNINST],
               ["Lua_RegDel", "HKCU", RUN_KEY, "LumoDesktopCalendar"]]


def test_uninstall_removes_keys_folder_and_shortcuts():
    r = uninstall(ON_UNINSTALL % "")
    assert r["regdel"] == REG_REMOVED
    assert len(r["treeex"]) == 1 and r["treeex"][0][1:] == [FOLDER, "<function>"]
    name = "露莫桌面日历（原露莫ToDo）"
    ql = "%%APPDATA%%\\Microsoft\\Internet Explorer\\Quick Launch\\%s.lnk"
    assert [u[1] for u in r["unpin"]] == [ql % "LumoDesktopCalendar", ql % name, ql % name]
    desktop = [d[1] for d in r["deleted"] if d[1].startswith("%DESKTOP%")]
    assert "%%DESKTOP%%\\%s.lnk" % name in desktop
    assert "%DESKTOP%\\露莫桌面日历（柯凡版）.lnk" not in desktop


@pytest.mark.parametrize("clear, removed", [("true", True), ("false", False)])
def test_clear_user_data(clear, removed):
    r = uninstall(ON_UNINSTALL % ("ClearUserData = %s" % clear))
    trees = [t[1] for t in r["tree"]]
    for path in ("%LOCALAPPDATA%\\Harwell\\LumoDesktopCalendar", "%LOCALAPPDATA%\\Harwell\\LumoUserCenter"):
        assert (path in trees) is removed


WITHOUT_FOLDER = """
global_install_path = %s
EXISTS = {}
%s
-- A load of the folder's helper library would be a script error.
MISSING_DLLS[tostring(global_install_path) .. "\\\\func_helper.dll"] = true
result.exit = run_hook("KetraSE_OnUninstall")
result.afterexit = run_hook("KetraSE_AfterUnintall")
result.regdel = calls_of("Lua_RegDel")
result.treeex = calls_of("Lua_DelFileRecursiveEx")
result.tree = calls_of("Lua_DelFileRecursive")
result.deleted = calls_of("Lua_DeleteFile")
result.unpin = calls_of("UnpinFromTaskbar")
result.exec = calls_of("Lua_Exec")
result.mkdir = calls_of("Lua_CreateDirectory")
result.reboot = calls_of("Lua_DeleteFileAfterReboot")
result.kill = calls_of("Lua_GetProcessId")
result.logged = {}
for _, c in ipairs(calls_of("Lua_Logout")) do result.logged[#result.logged + 1] = c[2] end
"""


@pytest.mark.parametrize("path, exists, reason", [
    (None, False, "not recorded"),
    ("", False, "not recorded"),
    ("C:\\", True, "drive root"),
    ("D:", True, "drive root"),
    ("C:\\Windows", True, "system folder"),
    ("c:\\windows\\System32\\", True, "system folder"),
    ("C:\\Program Files", True, "system folder"),
    ("C:\\Users\\u\\AppData\\Roaming\\", True, "system folder"),
    ("C:\\Users\\u", True, "system folder"),
    ("Harwell\\LumoDesktopCalendar", True, "not an absolute folder"),
    ("\\\\server\\share\\Lumo", True, "not an absolute folder"),
    ("C:\\Apps\\..\\Windows", True, "not an absolute folder"),
    (FOLDER, False, "missing"),
    (D_FOLDER := "D:\\Lumo\\Calendar", False, "missing"),
])
def test_uninstall_without_a_usable_install_folder(path, exists, reason):
    setup = "EXISTS[ %s ] = true" % lua_str(path) if exists else ""
    r = run_lua(UNINSTALL, WITHOUT_FOLDER % (lua_str(path) if path is not None else "nil", setup))
    assert r.get("exit") is None and r.get("afterexit") is None
    # Only the folder's own steps are skipped.
    assert r["treeex"] == [] and r["unpin"] == [] and r["mkdir"] == []
    assert not any("del_reboot" in str(c) for c in r["tree"] + r["reboot"])
    if reason != "missing":
        assert not any(c[1] == path for c in r["reboot"])
    # Everything else goes as usual: processes by name, shortcuts, pins,
    # start-menu folders, the keys and the start-up entry.
    assert ["Lua_GetProcessId", "LumoDesktopCalendar.exe"] in r["kill"]
    name = "露莫桌面日历（原露莫ToDo）"
    deleted = [d[1] for d in r["deleted"]]
    assert "%%DESKTOP%%\\%s.lnk" % name in deleted
    assert "%%APPDATA%%\\Microsoft\\Internet Explorer\\Quick Launch\\%s.lnk" % name in deleted
    for base in ("%COMMPROGRAMS%", "%PROGRAMS%"):
        assert "%s\\%s" % (base, name) in deleted
    pinned = "%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\"
    assert [e[1] for e in r["exec"] if e[2] == "taskbarunpin"] == [
        pinned + "LumoDesktopCalendar.lnk", pinned + name + ".lnk", pinned + name + ".lnk"]
    assert r["regdel"] == REG_REMOVED
    assert "install folder skipped (%s): %s" % (reason, "nil" if path is None else path) in r["logged"]
    assert "uninstalled without the install folder (%s)" % reason in r["logged"]


@pytest.mark.parametrize("deleted, outcome", [
    (True, "uninstalled; install folder deleted: " + FOLDER),
    (False, "uninstalled; install folder left (deleted at restart): " + FOLDER),
])
def test_uninstall_outcome_logged(deleted, outcome):
    r = uninstall(ON_UNINSTALL % ("ANSWERS.Lua_DelFileRecursiveEx = function(p) EXISTS[p] = %s return true end\n"
                                  "result.logged = {}" % ("nil" if deleted else "true")) +
                  "for _, c in ipairs(calls_of('Lua_Logout')) do result.logged[#result.logged + 1] = c[2] end\n")
    assert r["treeex"][0][1] == FOLDER
    assert outcome in r["logged"]
    assert not any(t.startswith("install folder skipped") for t in r["logged"])
