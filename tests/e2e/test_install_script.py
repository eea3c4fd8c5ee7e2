"""The sample installer, packed from the real scripts and the build's sample
payload, installing silently in a fresh prefix: files, the uninstaller's script
files, the registry list value by value, shortcuts, the start-up entry, the
install report on loopback statistics servers, file-name and command-line
markers, a running application, a file in use and a corrupt payload."""
import datetime
import os
import re
import time

import pytest

import peres
import wine
from waiting import wait_until
from sample_install import (INSTALL_DIR, PAYLOAD, PRODUCT, REG, RUN_KEY, SKIN, UNINST, StatServers,
                            build_installer, common_programs, damaged_payload, desktop, dword, link_target, record_lines,
                            reg_values, run_silently, run_wait, start_menu_programs)
from windowrun import click, control_rects
from ketra_names import EXIT_CODES as EXIT, RESOURCES as RES, WINDOW_CLASSES as WND

APP = INSTALL_DIR + "\\LumoDesktopCalendar.exe"


def resource(exe, name):
    res = peres.read_resources(exe)
    return next(v for (t, n, _), v in res.items() if t == RES.kScriptResourceType and n == name)


def install(prefix, exe, args=("/s",), timeout=300):
    win = prefix.put(exe, "C:\\Users\\Public\\Downloads")
    return run_silently(prefix, win, args, timeout)


@pytest.fixture
def servers():
    with StatServers() as s:
        yield s


def test_full_silent_install(prefix, tmp_path, servers):
    exe = build_installer(tmp_path, servers)
    assert install(prefix, exe) == 0
    folder = prefix.host_path(INSTALL_DIR)

    for name in sorted(os.listdir(PAYLOAD)):
        assert os.path.exists(os.path.join(folder, name)), name
    assert os.path.exists(os.path.join(folder, "res", "calendar.ini"))
    with open(os.path.join(folder, "Uninst.dar0"), "rb") as f:
        assert f.read() == resource(exe, RES.kSettingsChunkName)
    with open(os.path.join(folder, "Uninst.dar1"), "rb") as f:
        assert f.read() == resource(exe, RES.kUninstallChunkName)

    for hive in ("HKLM", "HKCU"):
        v = reg_values(prefix, hive + "\\" + REG)
        assert v["AppPath"] == ("REG_SZ", INSTALL_DIR)
        assert (dword(v, "UnionId"), dword(v, "OEMUnionId"), dword(v, "OemID")) == (1001, 2001, 1)
        assert v["UserID"][0] == "REG_BINARY" and v["UserID"][1] in ("00", "0")
    cu = reg_values(prefix, "HKCU\\" + REG)
    assert cu["DisplayVersion"] == ("REG_SZ", "3.2.4.38")
    assert dword(cu, "Version") == 302040038
    assert [dword(cu, n) for n in ("SearchHtmlUpdate", "InstallForService", "LUMORECORD_APP_ID")] == [1, 1, 10003]
    assert cu["MerchantID"] == ("REG_SZ", "5a3c9e01b7d24f")
    assert (dword(cu, "QuickLaunchChk"), dword(cu, "StartMenuShortcutChk")) == (1, 1)
    un = reg_values(prefix, "HKLM\\" + UNINST)
    assert un["DisplayIcon"] == ("REG_SZ", APP)
    assert un["DisplayName"] == ("REG_SZ", PRODUCT)
    assert un["DisplayVersion"] == ("REG_SZ", "3.2.4.38")
    assert dword(un, "EstimatedSize") == 178670
    assert (dword(un, "NoModify"), dword(un, "NoRepair")) == (1, 1)
    assert un["Publisher"] == ("REG_SZ", "北京凯特拉信息技术有限公司")
    assert un["UninstallString"] == ("REG_SZ", '"%s\\Uninstall.exe"' % INSTALL_DIR)
    assert un["InstallLocation"] == ("REG_SZ", INSTALL_DIR)
    assert un["InstallDate"][1] == time.strftime("%Y%m%d")
    run = reg_values(prefix, RUN_KEY)
    assert run["LumoDesktopCalendar"] == ("REG_SZ", '"%s" /startup system' % APP)

    assert APP in link_target(os.path.join(desktop(prefix), PRODUCT + ".lnk"))
    for programs in (common_programs(prefix), start_menu_programs(prefix)):
        menu = os.path.join(programs, PRODUCT)
        assert APP in link_target(os.path.join(menu, PRODUCT + ".lnk"))
        assert INSTALL_DIR + "\\Uninstall.exe" in link_target(os.path.join(menu, "卸载" + PRODUCT + ".lnk"))

    assert servers.wait_for(lambda: servers.install_events())
    assert servers.install_events() == [(1, 1001)]
    assert servers.wait_for(lambda: any(p == "/api/InstallStat" for p, _ in servers.posts))
    assert record_lines(prefix) == []  # "/s" alone does not start the application


def test_second_install_reports_cover_and_keeps_the_recorded_union_id(prefix, tmp_path, servers):
    exe = build_installer(tmp_path, servers)
    assert install(prefix, exe) == 0
    assert servers.wait_for(lambda: len(servers.install_events()) == 1)
    assert install(prefix, exe, ("/s", "-uid=2222")) == 0
    assert servers.wait_for(lambda: len(servers.install_events()) == 2)
    assert servers.install_events()[1] == (3, 1001)
    for hive in ("HKLM", "HKCU"):
        assert dword(reg_values(prefix, hive + "\\" + REG), "UnionId") == 1001


@pytest.mark.parametrize("args, folder, union", [
    (["-s", "-uid=abc"], INSTALL_DIR, 0),
    (["/s", "-uid=3456"], INSTALL_DIR, 3456),
    (["-s", "-path=C:\\Lumo Test"], "C:\\Lumo Test", 1001),
    (["/s", "-UID=3456", "-PATH=C:\\Lumo Test"], INSTALL_DIR, 1001),
], ids=["uid-not-a-number", "uid", "path", "upper-case-keys"])  # ids name the prefix folders: no path characters
def test_command_line(prefix, tmp_path, servers, args, folder, union):
    exe = build_installer(tmp_path, servers)
    assert install(prefix, exe, args) == 0
    v = reg_values(prefix, "HKLM\\" + REG)
    assert v["AppPath"] == ("REG_SZ", folder)
    assert dword(v, "UnionId") == union
    assert os.path.exists(os.path.join(prefix.host_path(folder), "LumoDesktopCalendar.exe"))
    # The uninstaller gets the settings as built, not as the command line changed them.
    with open(os.path.join(prefix.host_path(folder), "Uninst.dar0"), "rb") as f:
        assert f.read() == resource(exe, RES.kSettingsChunkName)


@pytest.mark.parametrize("switch", ["/S", "-S"])
def test_upper_case_silent_switch_is_ignored(prefix, tmp_path, switch):
    # An interactive run, and this installer has no skin: it ends with the skin
    # failure's code before anything is installed.
    exe = build_installer(tmp_path)
    assert install(prefix, exe, [switch]) == EXIT.kExitSkinFailed
    assert not os.path.exists(prefix.host_path(INSTALL_DIR))
    assert reg_values(prefix, "HKLM\\" + UNINST) is None


def test_quoted_path_is_kept_and_fails_as_a_path(prefix, tmp_path):
    # The quotes stay part of the folder, which is then no full path: the
    # silent run refuses it before any hook runs (exit 7), nothing is created.
    exe = build_installer(tmp_path)
    win = prefix.put(exe, "C:\\Users\\Public\\Downloads")
    prefix.start_traces()
    p = prefix.start(win, ["-s", '-path="C:\\Quoted"'])
    assert p.wait(timeout=120) == EXIT.kExitInstallFolderRefused
    assert 'Install folder refused (not a full path): "C:\\Quoted"\r\n' in prefix.xm_traces()
    assert not os.path.exists(prefix.host_path("C:\\Quoted"))
    assert reg_values(prefix, "HKLM\\" + UNINST) is None


@pytest.fixture(scope="module")
def rects(tmp_path_factory):
    """Where the sample installer's window has its controls."""
    return control_rects(build_installer(tmp_path_factory.mktemp("rects"), skin=SKIN))


def install_by_window(prefix, rects, exe):
    """Starts the installer without arguments and presses its install button;
    returns the process that waits for it (with its exit code) once the
    complete view is up: the end of the install is told to the listen window
    of the harness process that started it, as only a caller's window is."""
    win = prefix.put(exe, "C:\\Users\\Public\\Downloads")
    count_file = os.path.join(prefix.dir, "listen.count")
    proc = prefix.start(prefix.harness("parent_run"), [prefix._z(count_file), "pump", "-", win,
                                                       "/InstallListenWnd", "{hwnd}"])
    click(prefix, rects, "BtnInstall")
    wait_until(lambda: os.path.exists(count_file) and open(count_file).read() == "1", 300,
               what="the install to complete", interval=0.5, alive=proc)
    return proc


@pytest.mark.parametrize("name, overrides, window, desktop_link, started", [
    ("LumoDesktopCalendar_setup@stt@dtc.exe", {}, False, False, False),
    ("LumoDesktopCalendar_setup@stt.exe", {}, False, True, False),
    ("LumoDesktopCalendar_setup@st.exe", {}, False, True, True),
    # Without a silent install the option markers do nothing: the window's box decides.
    ("LumoDesktopCalendar_setup@dtc.exe", {}, True, True, False),
    ("LumoDesktopCalendar_setup@stt@dtc.exe", {"global_enable_ss_install": "false"}, True, True, False),
], ids=["silent-stt-dtc", "silent-stt", "silent-st", "window-dtc", "window-stt-dtc-not-enabled"])
def test_file_name_markers(prefix, tmp_path, request, name, overrides, window, desktop_link, started):
    # Only the window installs carry a skin: a silent row that opened a window
    # would end with the no-skin exit code instead.
    exe = build_installer(tmp_path, name=name, skin=SKIN if window else None, **overrides)
    if window:
        installer = install_by_window(prefix, request.getfixturevalue("rects"), exe)
    else:
        assert install(prefix, exe, ()) == 0
    assert os.path.exists(os.path.join(desktop(prefix), PRODUCT + ".lnk")) is desktop_link
    assert os.path.exists(os.path.join(prefix.host_path(INSTALL_DIR), "Uninst.dar1"))
    if started:
        wait_until(lambda: any("started" in line for line in record_lines(prefix)), 60,
                   what="the application to start", interval=0.5)
    assert any("started" in line for line in record_lines(prefix)) is started
    if window:
        click(prefix, request.getfixturevalue("rects"), "BtnStart")
        assert installer.wait(timeout=120) == 0


def test_running_application_is_ended_before_extraction(prefix, tmp_path):
    exe = build_installer(tmp_path)
    assert install(prefix, exe) == 0
    app = prefix.start(APP, ["/startup", "system"])
    assert run_wait(prefix, prefix.harness("send_to_window"), [WND.kAppMainWindowClass, "0"]) == 0
    assert install(prefix, exe) == 0
    app.wait(timeout=60)
    lines = record_lines(prefix)
    assert any(line.endswith(" closed") for line in lines)
    # Ended before extraction: its program file was not in use, so nothing was
    # moved aside for deletion at restart.
    pending = prefix.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                               "PendingFileRenameOperations") or ""
    assert "JsZ" not in pending


def hold(prefix, path, mode):
    """A helper process holding the prefix's file open (mode: what it shares, as
    hold_file takes it), once it says it holds it."""
    ready = os.path.join(prefix.dir, "held.ready")
    holder = prefix.start(prefix.harness("hold_file"), [path, mode, prefix.z_path(ready)])
    wait_until(lambda: os.path.exists(ready), 60, what="hold_file to hold the file", interval=0.2)
    return holder


def test_file_in_use_is_moved_aside_and_scheduled(prefix, tmp_path):
    exe = build_installer(tmp_path)
    assert install(prefix, exe) == 0
    held = INSTALL_DIR + "\\readme.txt"
    holder = hold(prefix, held, "delete")
    assert install(prefix, exe) == 0
    pending = prefix.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                               "PendingFileRenameOperations") or ""
    assert "JsZ" in pending
    assert reg_values(prefix, "HKLM\\" + UNINST)["InstallLocation"] == ("REG_SZ", INSTALL_DIR)
    holder.kill()


def test_corrupt_payload_shows_the_box_and_leaves_the_registry(prefix, tmp_path):
    archive = damaged_payload(tmp_path)
    exe = build_installer(tmp_path, payload=str(archive))
    win = prefix.put(exe, "C:\\Users\\Public\\Downloads")
    p = prefix.start(win, ["/s"])
    box = prefix.answer_box(wine.IDOK)
    p.wait(timeout=120)
    assert box and (box["title"], box["text"]) == ("露莫桌面日历 - 安装", "释放文件时出现错误，安装程序将终止！")
    assert p.returncode == EXIT.kExitExtractionFailed
    assert reg_values(prefix, "HKLM\\" + REG) is None
    assert reg_values(prefix, "HKLM\\" + UNINST) is None


def test_file_that_cannot_be_replaced_is_named_with_its_error(prefix, tmp_path):
    """A file in use that cannot even be moved aside stops the extraction: the
    trace and the day's log name that file and the system's error."""
    exe = build_installer(tmp_path)
    assert install(prefix, exe) == 0
    held = INSTALL_DIR + "\\readme.txt"
    holder = hold(prefix, held, "none")
    try:
        prefix.start_traces()
        p = prefix.start(prefix.put(exe, "C:\\Users\\Public\\Downloads"), ["/s"])
        box = prefix.answer_box(wine.IDOK)
        assert box and box["text"] == "释放文件时出现错误，安装程序将终止！"
        assert p.wait(timeout=120) == EXIT.kExitExtractionFailed
    finally:
        holder.kill()
    # ERROR_SHARING_VIOLATION, with the system's own text for it.
    named = re.escape(held) + r": error 32 \((.+)\)"
    xm = prefix.xm_traces()
    assert any(re.fullmatch(r"Fun:Lua_UnCompress7z, Description: " + named + "\r\n", t) for t in xm), xm
    today = datetime.date.today()
    log_path = os.path.join(prefix.temp_dir(), "LumoDesktopCalendarInstall_%04d-%02d-%02d.log"
                            % (today.year, today.month, today.day))
    with open(log_path, "rb") as f:
        log = f.read().decode("utf-8", "replace")
    assert re.search(r"\] log:extraction failed: " + named + "\r?\n", log), log
