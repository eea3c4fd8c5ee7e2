"""System facts, environment and message boxes, run by the real engine inside a packed installer."""
import os
import re

import pytest

import wine
from scriptrun import install, results, run


def test_shell_folders_become_environment_variables(prefix, tmp_path):
    prefix.start_traces()
    # Each folder against the documented layout under the variables Windows itself sets.
    rc, out = run(prefix, tmp_path, r'''
      local cases = {
        {"PROGRAMS", 2, os.getenv("APPDATA") .. "\\Microsoft\\Windows\\Start Menu\\Programs"},
        {"DESKTOP", 16, os.getenv("USERPROFILE") .. "\\Desktop"},
        {"COMMPROGRAMS", 23, os.getenv("ProgramData") .. "\\Microsoft\\Windows\\Start Menu\\Programs"},
        {"APPDATA_USER", 26, os.getenv("APPDATA")},
        {"APPDATA_ALLUSER", 35, os.getenv("ProgramData")},
        {"DESKTOP_TEXT", "16", os.getenv("USERPROFILE") .. "\\Desktop"},
        {"DESKTOP_ROUNDED", 15.6, os.getenv("USERPROFILE") .. "\\Desktop"},
      }
      for _, c in ipairs(cases) do
        local ok = Lua_RegVarByCSIDL(c[1], c[2])
        local value = Lua_ExpandEnv("%" .. c[1] .. "%")
        -- A program started afterwards inherits the variable.
        local child = io.popen("cmd /c echo %" .. c[1] .. "%")
        local inherited = child:read("*l")
        child:close()
        put(c[1], ok, value:lower() == c[3]:lower(), inherited == value)
      end
      put("two_args", Lua_ExpandEnv("%APPDATA_USER%", "%DESKTOP%\\Ketra.lnk") == Lua_ExpandEnv("%DESKTOP%") .. "\\Ketra.lnk")
      put("undefined", Lua_ExpandEnv("%KETRA_NOT_DEFINED%\\x"))
      put("none", Lua_ExpandEnv(), Lua_ExpandEnv(nil), Lua_ExpandEnv(true))
      local long = "%SystemDrive%\\" .. string.rep("a", 300)
      put("long", Lua_ExpandEnv(long) == os.getenv("SystemDrive") .. "\\" .. string.rep("a", 300))
      put("unknown", Lua_RegVarByCSIDL("DESKTOP", 9999), Lua_ExpandEnv("%DESKTOP%") == os.getenv("USERPROFILE") .. "\\Desktop")
      put("bad_name", Lua_RegVarByCSIDL("", 16))
    ''')
    assert rc == 0
    rows = {r[0]: r[1:] for r in out}
    for name in ("PROGRAMS", "DESKTOP", "COMMPROGRAMS", "APPDATA_USER", "APPDATA_ALLUSER", "DESKTOP_TEXT",
                 "DESKTOP_ROUNDED"):
        assert rows[name] == ["true", "true", "true"], name
    assert rows["two_args"] == ["true"]
    assert rows["undefined"] == ["%KETRA_NOT_DEFINED%\\x"]
    assert rows["none"] == ["", "", ""]
    assert rows["long"] == ["true"]
    assert rows["unknown"] == ["false", "true"]
    assert rows["bad_name"] == ["false"]
    xm = prefix.xm_traces()
    i = xm.index("SHGetSpecialFolderPathW csidl=9999 failed!\r\n")
    assert re.fullmatch(r"xm file:.*ops_system\.cpp\r\n", xm[i + 1])
    assert re.fullmatch(r"xm line:\d+\r\n", xm[i + 2])
    assert re.fullmatch(r"xm err:\d+\r\n", xm[i + 3])
    j = xm.index(next(t for t in xm if t.startswith("SetEnvironmentVariableW failed!xm file:")))
    assert re.fullmatch(r"SetEnvironmentVariableW failed!xm file:.*ops_system\.cpp\r\n", xm[j])
    assert re.fullmatch(r"SetEnvironmentVariableW failed!xm err:\d+\r\n", xm[j + 2])


def test_process_and_system_facts(prefix, tmp_path):
    rc, out = run(prefix, tmp_path, r'''
      local v = Lua_GetOSVersion()
      put("os", type(v), v == math.floor(v) and v >= 5)
      put("wow64", Lua_IsWow64())
      put("drive_path", Lua_GetDriverInstallPath(), os.getenv("ProgramFiles"))
      put("module", Lua_GetModuleFileName())
      put("kernel32", Lua_GetModuleFileName("kernel32.dll"))
      put("not_loaded", Lua_GetModuleFileName("ketra_not_loaded.dll"))
      local argv = Lua_GetCommandLineArgv()
      put("argv", #argv, unpack(argv))
    ''', args=["/InstallSlience", "true"])
    assert rc == 0
    rows = {r[0]: r[1:] for r in out}
    assert rows["os"] == ["number", "true"]
    # The 64-bit build runs natively.
    assert rows["wow64"] == ["false"]
    drive_path, program_files = rows["drive_path"]
    assert drive_path == program_files + "\\"
    assert rows["module"] == ["C:\\test\\setup.exe"]
    assert re.fullmatch(r"C:\\windows\\system32\\kernel32\.dll", rows["kernel32"][0], re.I)
    assert rows["not_loaded"] == ["C:\\test\\setup.exe"]
    assert len(rows["argv"]) == 4 and rows["argv"][0] == "3"
    assert rows["argv"][1].lower().endswith("setup.exe")
    assert rows["argv"][2:] == ["/InstallSlience", "true"]


def test_install_path_prefers_a_second_fixed_drive_with_the_program_folder(prefix, tmp_path):
    # Drive D: of the prefix is a plain folder; with its own "Program Files" it wins.
    d_root = tmp_path / "drive_d"
    (d_root / "Program Files").mkdir(parents=True)
    os.symlink(str(d_root), os.path.join(prefix.path, "dosdevices", "d:"))
    rc, out = run(prefix, tmp_path, r'''
      put("drive_path", Lua_GetDriverInstallPath(), os.getenv("ProgramFiles"))
    ''')
    assert rc == 0
    drive_path, program_files = out[0][1:]
    assert program_files[:2].upper() == "C:"
    assert drive_path == "D:" + program_files[2:] + "\\"


@pytest.mark.parametrize("call, title, text, buttons, answer, result", [
    ("Lua_MsgBox()", "", "", [wine.IDOK], wine.IDOK, "1"),
    ("Lua_MsgBox('只有正文')", "", "只有正文", [wine.IDOK], wine.IDOK, "1"),
    ("Lua_MsgBox('正文', '标题')", "标题", "正文", [wine.IDOK], wine.IDOK, "1"),
    ("Lua_MsgBox('Continue?', 'Ketra', 4 + 32)", "Ketra", "Continue?", [wine.IDYES, wine.IDNO], wine.IDNO, "7"),
    ("Lua_MsgBox(12, 34, '1')", "34", "12", [wine.IDOK, wine.IDCANCEL], wine.IDCANCEL, "2"),
    ("Lua_MsgBox('text', 'caption', 4, 'extra')", "", "", [wine.IDOK], wine.IDOK, "1"),
], ids=["no_argument", "text", "caption", "style", "numbers", "four_arguments"])
def test_message_box_arguments(prefix, tmp_path, call, title, text, buttons, answer, result):
    exe = install(prefix, tmp_path, 'put("answer", %s)' % call)
    proc = prefix.start(exe, ["/InstallSlience", "true"])
    box = prefix.answer_box(answer)
    assert proc.wait(60) == 0
    assert (box["title"], box["text"]) == (title, text)
    assert [b[0] for b in box["buttons"]] == buttons
    assert results(prefix) == [["answer", result]]
