"""Start-up, run modes, single instance, chunk failures, the log file and the fatal script error box."""
import datetime
import os
import re

import pytest

import wine
from waiting import wait_until
from hookrecord import record_function, recorded_hooks
from ketra_names import EXIT_CODES as EXIT

DEFAULT_MUTEX = "Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}"

SETTINGS = r'''
global_app_id = 111
global_version = "3.2.4.38"
global_install_path = "C:\\Program Files (x86)\\Harwell\\LumoDesktopCalendar"
global_enable_ss_install = true
'''

# Each hook appends its name to C:\test\hooks.txt; BeforeInit may wait for a file.
RECORDING_SCRIPT = record_function() + r'''
function KetraSE_BeforeInit() record("BeforeInit") %(before_init)s end
function KetraSE_BeforeInstall() record("BeforeInstall") end
function KetraSE_OnInstall() record("OnInstall InstallPath=" .. tostring(InstallPath)) %(on_install)s end
function KetraSE_BeforeComplete() record("BeforeComplete") end
function KetraSE_AfterComplete() record("AfterComplete ss=" .. tostring(global_ss_install)) end
'''

WAIT_FOR_FILE = r'''
  local deadline = os.time() + 60
  while os.time() < deadline do
    local f = io.open("C:\\test\\go", "r")
    if f then f:close() break end
  end
'''


def build(tmp_path, settings=SETTINGS, before_init="", on_install="", extra=(), name="setup.exe"):
    s = tmp_path / "settings.lua"
    s.write_text(settings, encoding="utf-8")
    i = tmp_path / "install.lua"
    i.write_text(RECORDING_SCRIPT % {"before_init": before_init, "on_install": on_install}, encoding="utf-8")
    return wine.pack(str(tmp_path / name), str(s), str(i), extra=extra)


SILENT_HOOKS = ["BeforeInit", "BeforeInstall",
                "OnInstall InstallPath=C:\\Program Files (x86)\\Harwell\\LumoDesktopCalendar",
                "BeforeComplete", "AfterComplete ss=true"]


def test_silent_run_by_command_line_calls_every_hook_in_order(prefix, tmp_path):
    exe = prefix.put(build(tmp_path))
    prefix.start_traces()
    assert prefix.run(exe, ["/InstallSlience", "true"]) == 0
    assert recorded_hooks(prefix) == SILENT_HOOKS
    xm = prefix.xm_traces()
    assert "global_ss_install==true ~!\r\n" in xm
    assert "start ss install!" in xm
    assert xm.index("global_ss_install==true ~!\r\n") + 1 == xm.index("start ss install!")


@pytest.mark.parametrize("enable, chosen, silent", [(True, True, True), (False, True, False), (True, False, False)])
def test_silent_run_chosen_by_settings(prefix, tmp_path, enable, chosen, silent):
    settings = SETTINGS.replace("global_enable_ss_install = true", "global_enable_ss_install = %s" % str(enable).lower())
    exe = prefix.put(build(tmp_path, settings=settings, before_init="global_ss_install = %s" % str(chosen).lower()))
    rc = prefix.run(exe)
    if silent:
        assert rc == 0
        assert recorded_hooks(prefix) == SILENT_HOOKS
    else:
        # An interactive run, but this installer has no skin: it ends after
        # BeforeInit with the skin failure's code.
        assert rc == EXIT.kExitSkinFailed
        assert recorded_hooks(prefix) == ["BeforeInit"]


def test_upper_case_true_is_not_silent(prefix, tmp_path):
    exe = prefix.put(build(tmp_path, settings=SETTINGS.replace("true", "false")))
    assert prefix.run(exe, ["/InstallSlience", "TRUE"]) == EXIT.kExitSkinFailed
    assert recorded_hooks(prefix) == ["BeforeInit"]


def parent_run(prefix, tmp_path, exe, args, mode="pump", mutex="-"):
    """Runs exe as the child of a harness process with a listen window of its
    own ("{hwnd}" in args is its handle); returns the exit code and how many
    WM_INSTALL_FINISHED the window got."""
    count_file = tmp_path / "parent-count"
    if count_file.exists():
        count_file.unlink()
    rc = prefix.run(prefix.harness("parent_run"), [prefix._z(count_file), mode, mutex, exe] + list(args))
    return rc, int(count_file.read_text())


def test_listen_window_of_the_parent_gets_finished_message_once(prefix, tmp_path):
    exe = prefix.put(build(tmp_path))
    assert parent_run(prefix, tmp_path, exe, ["/InstallSlience", "true", "/InstallListenWnd", "{hwnd}"]) == (0, 1)
    assert recorded_hooks(prefix) == SILENT_HOOKS


def test_listen_window_of_another_process_gets_nothing(prefix, tmp_path):
    exe = prefix.put(build(tmp_path))
    hwnd_file, count_file = tmp_path / "hwnd", tmp_path / "counts"
    hwnd = prefix.start_listen_window(hwnd_file, count_file, 60)
    prefix.start_traces()
    assert prefix.run(exe, ["/InstallSlience", "true", "/InstallListenWnd", hwnd]) == 0
    assert count_file.read_text().split() == []
    assert any(t.startswith("listen window ") and "refused" in t for t in prefix.xm_traces())
    # A handle written in hex reads as 0: no message either.
    assert parent_run(prefix, tmp_path, exe, ["/InstallSlience", "true", "/InstallListenWnd", "0x{hwnd}"]) == (0, 0)


def test_hung_listen_window_does_not_hold_the_installer(prefix, tmp_path):
    exe = prefix.put(build(tmp_path))
    # The harness gives up on its child after three minutes (exit code 204).
    assert parent_run(prefix, tmp_path, exe, ["/InstallSlience", "true", "/InstallListenWnd", "{hwnd}"],
                      mode="hung") == (0, 0)
    assert recorded_hooks(prefix) == SILENT_HOOKS


def test_instance_name_made_first_by_another_program_stops_nothing(prefix, tmp_path):
    # Silent by the script's own choice: without the command-line key the
    # instance check decides whether anything runs.
    exe = prefix.put(build(tmp_path, before_init="global_ss_install = true"))
    prefix.start_traces()
    assert parent_run(prefix, tmp_path, exe, [], mutex=DEFAULT_MUTEX + "111") == (0, 0)
    assert recorded_hooks(prefix) == SILENT_HOOKS
    assert "CreateAppInstance return true" not in prefix.xm_traces()


@pytest.mark.parametrize("path", [
    r"D:\Apps /InstallSlience true /x",
    r"D:\Apps /InstallListenWnd 1 /InstallSlience",
    r'D:\say "hi" /InstallSlience true\\',
])
def test_quoted_path_argument_is_the_script_s_alone(prefix, tmp_path, path):
    # The script's -path= value holds host keys; as one argument it is the
    # script's to both: the host stays interactive, the script gets it whole.
    script = ('local argv = Lua_GetCommandLineArgv() or {} '
              'for i = 2, #argv do record("arg " .. argv[i]) end')
    exe = prefix.put(build(tmp_path, settings=SETTINGS.replace("true", "false"), before_init=script))
    assert prefix.run(exe, ["-path=" + path]) == EXIT.kExitSkinFailed
    assert recorded_hooks(prefix) == ["BeforeInit", "arg -path=" + path]


def test_second_instance_ends_without_hooks_while_first_runs(prefix, tmp_path):
    exe = prefix.put(build(tmp_path, on_install=WAIT_FOR_FILE))
    prefix.start_traces()
    first = prefix.start(exe, ["/InstallSlience", "true"])
    wait_until(lambda: any(h.startswith("OnInstall") for h in recorded_hooks(prefix)), 60,
               what="the first installer's OnInstall", alive=first)
    assert prefix.run(exe) == 0
    assert "CreateAppInstance return true" in prefix.xm_traces()
    assert recorded_hooks(prefix) == SILENT_HOOKS[:3]
    # With the silent key, a second installer runs all the same.
    open(prefix.host_path("C:\\test\\go"), "w").close()
    assert first.wait(60) == 0
    assert recorded_hooks(prefix) == SILENT_HOOKS


@pytest.mark.parametrize("settings_line, expected", [
    ("global_install_mutex_guid = 'Local\\\\KetraTestMutex'", "Local\\KetraTestMutex"),
    ("global_install_mutex_guid = ''", DEFAULT_MUTEX + "111"),
    ("global_app_id = 0", DEFAULT_MUTEX),
])
def test_instance_object_name(prefix, tmp_path, settings_line, expected):
    exe = prefix.put(build(tmp_path, settings=SETTINGS + settings_line + "\n"))
    prefix.start_traces()
    assert prefix.run(exe, ["/InstallSlience", "true"]) == 0
    assert " szObjectName = %s " % expected in prefix.xm_traces()


@pytest.mark.parametrize("omit, corrupt, code, failed", [
    ("settings", None, EXIT.kExitSettingsChunkFailed, "GLOBAL_VAR.LUAC"),
    ("install", None, EXIT.kExitInstallChunkFailed, "INSTSCRIPT.LUAC"),
    (None, "settings", EXIT.kExitSettingsChunkFailed, "GLOBAL_VAR.LUAC"),
    (None, "install", EXIT.kExitInstallChunkFailed, "INSTSCRIPT.LUAC"),
])
def test_missing_or_corrupt_chunk_ends_before_any_hook(prefix, tmp_path, omit, corrupt, code, failed):
    if omit:
        exe = build(tmp_path, extra=["--omit", omit])
    else:
        # Finished chunks, one of them cut short.
        import subprocess
        for name in ("settings", "install"):
            src = tmp_path / (name + ".lua")
            src.write_text(SETTINGS if name == "settings" else RECORDING_SCRIPT % {"before_init": "", "on_install": ""})
            subprocess.run(["luac5.2", "-s", "-o", str(tmp_path / (name + ".luac")), str(src)], check=True)
        chunk = tmp_path / (corrupt + ".luac")
        chunk.write_bytes(chunk.read_bytes()[:40])
        exe = wine.pack(str(tmp_path / "setup.exe"), str(tmp_path / "settings.luac"), str(tmp_path / "install.luac"),
                        extra=["--raw-chunks"])
    exe = prefix.put(exe)
    prefix.start_traces()
    assert prefix.run(exe, ["/InstallSlience", "true"]) == code
    assert recorded_hooks(prefix) == []
    xm = prefix.xm_traces()
    assert "DoResLua failed, %s" % failed in xm
    assert not any(t.startswith(" szObjectName") for t in xm)
    if omit:
        assert "LoadResource failed. Type : LUA ID : %s\r\n" % failed in xm
        i = xm.index("LoadResource failed. Type : LUA ID : %s\r\n" % failed)
        assert re.fullmatch(r"xm file:.*script_engine\.cpp\r\n", xm[i + 1])
        assert re.fullmatch(r"xm line:\d+\r\n", xm[i + 2])
        assert re.fullmatch(r"xm err:\d+\r\n", xm[i + 3])
    else:
        assert "luaL_loadbuffer failed!\r\n" in xm


@pytest.mark.parametrize("settings_line, base", [
    ("", "LumoDesktopCalendarInstall"),
    ("global_log_name = 'AcmeNotesInstall'", "AcmeNotesInstall"),
])
def test_day_log_written_and_old_logs_removed(prefix, tmp_path, settings_line, base):
    exe = prefix.put(build(tmp_path, settings=SETTINGS + settings_line + "\n",
                           before_init='Lua_Logout("hello {} world")'))
    temp = prefix.temp_dir()
    today = datetime.date.today()
    old = os.path.join(temp, base + "_2024-03-08.log")
    undated = os.path.join(temp, base + ".log")
    foreign = os.path.join(temp, base + "X_1.log")
    for p in (old, undated, foreign):
        open(p, "w").close()
    assert prefix.run(exe, ["/InstallSlience", "true"]) == 0
    day = os.path.join(temp, "%s_%04d-%02d-%02d.log" % (base, today.year, today.month, today.day))
    assert not os.path.exists(old) and not os.path.exists(undated) and os.path.exists(foreign)
    with open(day, "rb") as f:
        lines = f.read().decode("ascii").splitlines()
    assert len(lines) == 1
    assert re.fullmatch(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] \[\d+\] "
                        r"\[ops_log\.cpp Lua_Logout: \d+\] log:hello \{\} world", lines[0])
    # A second run the same day appends.
    assert prefix.run(exe, ["/InstallSlience", "true"]) == 0
    with open(day, "rb") as f:
        assert len(f.read().decode("ascii").splitlines()) == 2
    # What is scheduled for deletion at the next restart is the file written.
    pending = prefix.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                               "PendingFileRenameOperations") or ""
    assert prefix.win_path(day) in pending
    assert prefix.win_path(undated) not in pending


def day_log_name(base):
    today = datetime.date.today()
    return "%s_%04d-%02d-%02d.log" % (base, today.year, today.month, today.day)


@pytest.mark.parametrize("kind", ["symlink", "hardlink"])
def test_day_log_name_that_leads_elsewhere_is_never_written_through(prefix, tmp_path, kind):
    exe = prefix.put(build(tmp_path, before_init='Lua_Logout("through the link")'))
    canary = os.path.join(prefix.drive_c, "canary.txt")
    with open(canary, "w") as f:
        f.write("canary\n")
    day = os.path.join(prefix.temp_dir(), day_log_name("LumoDesktopCalendarInstall"))
    # Made from the Linux side: Windows code here cannot make links.
    (os.symlink if kind == "symlink" else os.link)(canary, day)
    prefix.start_traces()
    assert prefix.run(exe, ["/InstallSlience", "true"]) == 0
    assert "BeforeInit" in recorded_hooks(prefix)  # the run goes on without its log
    with open(canary) as f:
        assert f.read() == "canary\n"
    refusal = ("reparse point not followed: %s\r\n" if kind == "symlink"
               else "day log: %s has 2 names, not written\r\n") % prefix.win_path(day)
    assert refusal in prefix.xm_traces()


def test_elevated_run_with_a_shared_temporary_folder_logs_in_the_admin_folder(prefix, tmp_path):
    exe = prefix.put(build(tmp_path, before_init='Lua_Logout("elsewhere")'))
    shared = "C:\\shared-temp"
    os.makedirs(prefix.host_path(shared), exist_ok=True)
    for name in ("TEMP", "TMP"):
        prefix.reg_add("HKCU\\Environment", name, shared)
    assert prefix.run(exe, ["/InstallSlience", "true"]) == 0
    name = day_log_name("LumoDesktopCalendarInstall")
    assert not os.path.exists(os.path.join(prefix.host_path(shared), name))
    with open(prefix.host_path("C:\\windows\\temp\\KetraInstallerLogs\\" + name), "rb") as f:
        lines = f.read().decode("ascii").splitlines()
    assert len(lines) == 1 and lines[0].endswith("] log:elsewhere")


def test_fatal_script_error_box_then_exit_code(prefix, tmp_path):
    exe = prefix.put(build(tmp_path, before_init='local function inner() error("broken hook") end inner()'))
    proc = prefix.start(exe, ["/InstallSlience", "true"])
    box = prefix.answer_box(wine.IDOK)
    assert box is not None
    assert box["title"] == ":-( 杯具，脚本执行时发生错误"
    text = box["text"].replace("\r\n", "\n")
    lines = text.split("\n")
    # The chunk's name and the line of the .lua source where the error was raised.
    line = (RECORDING_SCRIPT % {"before_init": "@", "on_install": ""}).split("\n").index(
        'function KetraSE_BeforeInit() record("BeforeInit") @ end') + 1
    assert lines[0] == "INSTSCRIPT.LUAC:%d: broken hook" % line
    assert lines[1] == "      <call stack>"
    # The arrow marks the function that raised the error, the script's line below it.
    assert lines[2] == "-> | error() : line -1 [=[C] : line -1]"
    assert lines[3] == "--  | unknown : line %d [=INSTSCRIPT.LUAC : line %d]" % (line, line)
    assert lines[-1] == "请向我们反馈以上错误信息，以便我们改善产品质量！"
    assert [b[0] for b in box["buttons"]] == [wine.IDOK]
    assert proc.wait(60) == EXIT.kExitScriptErrorCode
    assert recorded_hooks(prefix) == ["BeforeInit"]


def test_table_error_object_prints_null(prefix, tmp_path):
    exe = prefix.put(build(tmp_path, before_init="error({})"))
    proc = prefix.start(exe, ["/InstallSlience", "true"])
    box = prefix.answer_box(wine.IDOK)
    assert box["text"].split("\n")[0].rstrip("\r") == "(null)"
    assert proc.wait(60) == EXIT.kExitScriptErrorCode


# Windows' known DLLs: always taken from System32, whatever lies beside the program.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
              "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "ws2_32.dll", "rpcrt4.dll",
              "combase.dll", "imagehlp.dll", "setupapi.dll", "psapi.dll", "normaliz.dll", "nsi.dll",
              "sechost.dll", "difxapi.dll", "clbcatq.dll", "comctl32.dll", "imm32.dll", "msctf.dll",
              "wldap32.dll", "msvcp_win.dll", "shcore.dll", "coml2.dll"}


def test_installer_imports_only_known_dlls(tmp_path):
    import subprocess
    exe = build(tmp_path)
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], stdout=subprocess.PIPE, text=True, check=True).stdout
    imports = {l.split()[-1].lower() for l in out.splitlines() if "DLL Name:" in l}
    assert imports and imports <= KNOWN_DLLS, imports - KNOWN_DLLS


def test_dlls_planted_beside_the_installer_never_load(prefix, tmp_path):
    exe = prefix.put(build(tmp_path))
    # version.dll and shcore.dll are left out: Wine's own user32 and shlwapi import
    # them while the process starts, which Windows resolves from System32.
    planted = ["gdiplus.dll", "uxtheme.dll", "dwmapi.dll", "cryptbase.dll", "profapi.dll", "winmm.dll",
               "propsys.dll", "userenv.dll", "secur32.dll", "msimg32.dll", "windowscodecs.dll", "wininet.dll"]
    for name in planted:
        prefix.put(os.path.join(wine.HARNESS, "planted_dll.dll"), name=name)
    # Wine prefers its own builtin copies; make it search like Windows does, where
    # a DLL beside the program wins for a bare-name load.
    prefix.env["WINEDLLOVERRIDES"] += ";" + ",".join(n[:-4] for n in planted) + "=n,b"
    # Control: a plain bare-name load from that folder does pick the planted copy.
    control = prefix.put(prefix.harness("load_by_name"))
    assert prefix.run(control, ["gdiplus.dll"], cwd=prefix.host_path("C:\\test")) == 0
    assert os.path.exists(prefix.host_path("C:\\test\\gdiplus.dll.loaded"))
    os.remove(prefix.host_path("C:\\test\\gdiplus.dll.loaded"))

    assert prefix.run(exe, ["/InstallSlience", "true"], cwd=prefix.host_path("C:\\test")) == 0
    assert recorded_hooks(prefix) == SILENT_HOOKS
    loaded = [n for n in planted if os.path.exists(prefix.host_path("C:\\test\\%s.loaded" % n))]
    assert loaded == []
