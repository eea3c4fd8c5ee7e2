"""The install window driven from outside like a user: clicks at control
positions (taken from the skin viewer's report for the same skin), typing into
the folder box, answering message boxes; hooks and their threads, statistics
actions, launch of the application, the completion marker and the listen
window."""
import os
import shutil
import struct
import time

import pytest

import wine
from windowrun import click, control_rects, drive

SKIN = os.path.join(wine.ROOT, "skin")
HELPERS = os.path.join(wine.BUILD, "helpers")
STAT_RECORDER = os.path.join(wine.BUILD, "stat_module_test", "stat_recorder.dll")

SETTINGS = r'''
global_app_id = 111
global_product_name = "露莫桌面日历"
global_install_path = "C:\\test\\app"
global_install_basepath = "app"
global_main_app_name = "ketra_proc_helper.exe"
global_start_parameter = "record C:\\test\\launched.txt"
global_startuseexplorer_level = %(explorer)s
global_show_completewindow = %(complete)s
global_need_disk_space = "%(need)s"
'''

# Each hook appends "name tid=N [extra]" to C:\test\hooks.txt. OnInstall waits
# for C:\test\go when asked to, so that a test can act during the install.
SCRIPT = r'''
local tid = GLibTab.kernel32:Get("GetCurrentThreadId", "int")
local sleep = GLibTab.kernel32:Get("Sleep")
local function record(text)
  local f = assert(io.open("C:\\test\\hooks.txt", "a"))
  f:write(text, " tid=", tostring((tid())), "\n")
  f:close()
end
local function wait_for_go()
  local deadline = os.time() + 90
  while os.time() < deadline do
    local f = io.open("C:\\test\\go", "r")
    if f then f:close() return end
    sleep(100)
  end
end
function KetraSE_BeforeInit() record("BeforeInit") end
function KetraSE_BeforeInstall()
  record("BeforeInstall path=" .. tostring(InstallPath) .. " licence=" .. tostring(LicenceChk) ..
         " desktop=" .. tostring(DesktopShortcutChk) .. " autostart=" .. tostring(ShouldStartWithWindowsChk))
end
function KetraSE_OnInstall()
  record("OnInstall elapse=" .. tostring(global_install_progress_elapse))
  %(wait)s
  global_install_path = InstallPath
end
function KetraSE_BeforeComplete() record("BeforeComplete") end
function KetraSE_AfterComplete()
  record("AfterComplete pos=" .. tostring(global_install_progress_pos))
end
'''

WAIT = "wait_for_go()"


def build(tmp_path, name="setup.exe", explorer="true", complete="true", need="1024", wait=""):
    s = tmp_path / "settings.lua"
    s.write_text(SETTINGS % {"explorer": explorer, "complete": complete, "need": need}, encoding="utf-8")
    i = tmp_path / "install.lua"
    i.write_text(SCRIPT % {"wait": wait}, encoding="utf-8")
    return wine.pack(str(tmp_path / name), str(s), str(i), skin=SKIN)


@pytest.fixture(scope="module")
def rects(tmp_path_factory):
    """Client rectangles of the named controls of the first and complete views."""
    return control_rects(build(tmp_path_factory.mktemp("rects")))


class Run:
    """One installer process in a prefix, and the hands of its user."""

    def __init__(self, prefix, rects, exe, args=()):
        self.prefix, self.rects = prefix, rects
        self.proc = prefix.start(exe, list(args))

    def driver(self, *args):
        return drive(self.prefix, *args)

    def click(self, name):
        click(self.prefix, self.rects, name)

    def type(self, text):
        assert self.driver("type", text) == 0

    def box(self, button=wine.IDOK):
        return self.prefix.answer_box(button, timeout=30)

    def hooks(self):
        path = self.prefix.host_path("C:\\test\\hooks.txt")
        if not os.path.exists(path):
            return []
        rows = []
        for line in open(path, encoding="utf-8").read().splitlines():
            text, tid = line.rsplit(" tid=", 1)
            rows.append((text, int(tid)))
        return rows

    def wait_hook(self, prefix_text, timeout=60):
        deadline = time.time() + timeout
        while not any(h.startswith(prefix_text) for h, _ in self.hooks()):
            assert time.time() < deadline and self.proc.poll() is None, (prefix_text, self.hooks())
            time.sleep(0.1)

    def wait_exit(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        except Exception:
            raise AssertionError("still running: hooks %r, traces %r" % (self.hooks(), self.prefix.xm_traces()[-40:]))


def place_app(prefix, folder="C:\\test\\app"):
    prefix.put(os.path.join(HELPERS, "ketra_proc_helper.exe"), folder)


def marker_configs(prefix):
    found = []
    for base, _, files in os.walk(prefix.host_path("C:\\users")):
        if base.endswith(os.path.join("Harwell", "LumoSearch")) and "Config.ini" in files:
            found.append(os.path.join(base, "Config.ini"))
    return found


def launched(prefix):
    path = prefix.host_path("C:\\test\\launched.txt")
    deadline = time.time() + 30
    while not os.path.exists(path) or not open(path, "rb").read():
        if time.time() > deadline:
            return None
        time.sleep(0.1)
    return open(path, "rb").read().decode("utf-8").strip()


def test_whole_install_by_clicks(prefix, rects, tmp_path):
    exe = prefix.put(build(tmp_path, explorer="false", wait=WAIT))
    shutil.copyfile(STAT_RECORDER, prefix.host_path("C:\\test\\tallystat.dll"))
    record = tmp_path / "stat.txt"
    prefix.env["KETRA_STAT_RECORD"] = prefix.z_path(str(record))
    place_app(prefix)
    prefix.start_traces()
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit")

    # Licence unticked: the install button does nothing; ticked again: it works.
    run.click("CheckLicence")
    run.click("BtnInstall")
    time.sleep(1)
    assert [h for h, _ in run.hooks()] == ["BeforeInit"]
    run.click("CheckLicence")
    # The auto-start option off: its state still reaches its global.
    run.click("CheckAutoStartup1")
    run.type("C:\\test\\app\\")
    run.click("BtnInstall")
    run.wait_hook("OnInstall")

    # During the install Alt+F4 and the system menu's Close are refused.
    run.driver("sysclose")
    assert run.proc.poll() is None
    open(prefix.host_path("C:\\test\\go"), "w").close()

    # The complete view waits for the finish button.
    run.wait_hook("BeforeComplete")
    time.sleep(1.5)
    assert run.proc.poll() is None
    assert not any(h.startswith("AfterComplete") for h, _ in run.hooks())
    run.click("BtnStart")
    assert run.wait_exit() == 0

    hooks = run.hooks()
    names = [h.split()[0] for h, _ in hooks]
    assert names == ["BeforeInit", "BeforeInstall", "OnInstall", "BeforeComplete", "AfterComplete"]
    main, worker = hooks[0][1], hooks[2][1]
    assert hooks[1] == ("BeforeInstall path=C:\\test\\app licence=true desktop=true autostart=false", main)
    assert hooks[2] == ("OnInstall elapse=0", worker)  # no payload: pace 0
    assert hooks[3][1] == worker and worker != main
    assert hooks[4] == ("AfterComplete pos=100", main)

    # Finish started the application with the parameters.
    cmdline = launched(prefix)
    assert cmdline is not None and cmdline.endswith("record C:\\test\\launched.txt"), cmdline
    assert "ketra_proc_helper.exe" in cmdline

    # Desktop shortcut ticked, auto-start reported off (the skin's option is not
    # the one the window looks for), in this order.
    actions = [l.split()[1] for l in record.read_text().splitlines() if l.startswith("stat_mutilaction ")]
    assert actions == ["25103", "25106"]
    # Only the "@ung" build writes the marker.
    assert marker_configs(prefix) == []


def _f32(x):
    return struct.unpack("f", struct.pack("f", float(x)))[0]


def test_folder_checks_disk_space_close_and_second_instance(prefix, rects, tmp_path):
    need = 9999999999999999999
    exe = prefix.put(build(tmp_path, need=str(need)))
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit")

    for folder in ["relative\\folder", "\\\\server\\share\\app", "Q:\\no\\drive"]:
        run.type(folder)
        run.click("BtnInstall")
        box = run.box()
        assert box is not None, folder
        assert (box["title"], box["text"]) == ("错误", "安装路径非法，请重新修改！"), folder

    # A valid folder on a disk too small: the folder exists now, the size is in
    # MB with two decimals, and nothing is installed.
    run.type("C:\\test\\new\\deep")
    run.click("BtnInstall")
    box = run.box()
    want = "磁盘剩余可用空间不足,安装程序需要%0.2fMB的空间来完成安装！" % (_f32(need) / 1024 / 1024)
    assert (box["title"], box["text"]) == ("提示", want)
    assert os.path.isdir(prefix.host_path("C:\\test\\new\\deep"))
    assert [h for h, _ in run.hooks()] == ["BeforeInit"]

    # A second interactive start brings this window forward and ends at once.
    assert prefix.run(exe, timeout=60) == 0
    assert run.proc.poll() is None

    # Close: Cancel keeps the window, OK ends the run without another hook.
    run.click("BtnClose")
    box = run.box(wine.IDCANCEL)
    assert (box["title"], box["text"]) == ("提醒", "您确定要退出安装程序？")
    time.sleep(1)
    assert run.proc.poll() is None
    run.click("BtnClose")
    run.box(wine.IDOK)
    assert run.wait_exit() == 0
    assert [h for h, _ in run.hooks()] == ["BeforeInit"]


def test_no_complete_view_marker_and_listen_window(prefix, rects, tmp_path):
    # Explorer level given as 0 still counts as true (Lua truth). Wine's
    # explorer.exe browses rather than runs the program: only the choice of
    # launcher is seen here.
    exe = prefix.put(build(tmp_path, name="setup@ung.exe", explorer="0", complete="false"))
    place_app(prefix)
    hwnd_file, count_file = tmp_path / "hwnd", tmp_path / "counts"
    listener = prefix.start(prefix.harness("listen_window"), [prefix.z_path(hwnd_file), prefix.z_path(count_file), "90"])
    deadline = time.time() + 60
    while not hwnd_file.exists() or not hwnd_file.read_text():
        assert time.time() < deadline and listener.poll() is None
        time.sleep(0.1)
    prefix.start_traces()
    run = Run(prefix, rects, exe, ["/InstallListenWnd", hwnd_file.read_text()])
    run.wait_hook("BeforeInit")
    run.type("C:\\test\\app")
    start = time.time()
    run.click("BtnInstall")
    # The worker is quick: the bar jumps to 100 and the application starts
    # without a complete view; AfterComplete runs after the start.
    assert run.wait_exit() == 0
    assert time.time() - start < 10
    hooks = run.hooks()
    assert hooks[-1][0] == "AfterComplete pos=100"
    assert "ProcessLauncherExplorerLevel~!\r\n" in prefix.xm_traces()
    assert count_file.read_text().split() == ["3014", "1"]
    configs = marker_configs(prefix)
    assert len(configs) == 1 and os.sep.join(["AppData", "Local", "Harwell"]) in configs[0], configs
    data = open(configs[0], "rb").read()
    text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("latin-1")
    assert "[LumoSearch]" in text and "GuideNewbieIndex=5" in text, text
