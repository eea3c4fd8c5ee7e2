"""The install window driven from outside like a user: clicks at control
positions (taken from the skin viewer's report for the same skin), typing into
the folder box, answering message boxes; hooks and their threads, statistics
actions, launch of the application, the completion marker and the listen
window."""
import os
import re
import shutil
import socket
import struct
import time

import pytest

import sample_install as si
import wine
from waiting import WaitTimeout, wait_until
from screens import Picture, near, shot_tool
from windowrun import click, control_rects, drive
from hookrecord import WAIT_FOR_GO, record_function, recorded_hooks
from ketra_names import RESOURCES as RES

SKIN = os.path.join(wine.ROOT, "skin")
SHOTS = os.path.join(wine.BUILD, "screenshots")
HELPERS = os.path.join(wine.BUILD, "helpers")
STAT_RECORDER = os.path.join(wine.BUILD, "stat_module_test", "stat_recorder.dll")
# The sample application records its command line in the user's temp folder.
SAMPLE_APP = os.path.join(wine.BUILD, "payload", "LumoDesktopCalendar.exe")

SETTINGS = r'''
global_app_id = 111
global_product_name = "露莫桌面日历"
global_install_path = "C:\\test\\app"
global_install_basepath = "app"
global_main_app_name = "%(app)s"
global_start_parameter = "record C:\\test\\launched.txt"
global_startuseexplorer_level = %(explorer)s
global_show_completewindow = %(complete)s
global_need_disk_space = "%(need)s"
global_licence_url = "ketralicence://lumo/licence.html?from=setup"
global_uninst_sub_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KetraWindowTest"
'''
UNINST_ENTRY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KetraWindowTest"

# Each hook appends "name tid=N [extra]" to C:\test\hooks.txt. OnInstall waits
# for C:\test\go when asked to, so that a test can act during the install.
SCRIPT = r'''
local tid = GLibTab.kernel32:Get("GetCurrentThreadId", "int")
''' + record_function('" tid=", tostring((tid()))') + WAIT_FOR_GO + r'''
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


def build(tmp_path, name="setup.exe", explorer="true", complete="true", need="1024", wait="",
          app="ketra_proc_helper.exe", extra=()):
    s = tmp_path / "settings.lua"
    # The packer refuses a setting of the wrong type, so a value that only
    # Lua's truth makes a boolean (0) is given by the install script.
    typed = explorer in ("true", "false")
    s.write_text(SETTINGS % {"explorer": explorer if typed else "true", "complete": complete, "need": need,
                             "app": app}, encoding="utf-8")
    i = tmp_path / "install.lua"
    i.write_text(("" if typed else "global_startuseexplorer_level = %s\n" % explorer) + SCRIPT % {"wait": wait},
                 encoding="utf-8")
    return wine.pack(str(tmp_path / name), str(s), str(i), skin=SKIN, extra=extra)


@pytest.fixture(scope="module")
def rects(tmp_path_factory):
    """Client rectangles of the named controls of the first and complete views."""
    return control_rects(build(tmp_path_factory.mktemp("rects")))


class Run:
    """One installer process in a prefix, and the hands of its user."""

    def __init__(self, prefix, rects, exe, args=(), parent_count=None):
        """With parent_count, the installer is the child of the harness's
        parent_run, whose listen window ("{hwnd}" in args) counts its messages
        into that file."""
        self.prefix, self.rects = prefix, rects
        if parent_count is None:
            self.proc = prefix.start(exe, list(args))
        else:
            self.proc = prefix.start(prefix.harness("parent_run"), [prefix._z(parent_count), "pump", "-", exe] + list(args))

    def driver(self, *args):
        return drive(self.prefix, *args)

    def driver_output(self, *args):
        """Runs the window driver; returns its exit code and what it printed."""
        p = self.prefix.start(os.path.join(HELPERS, "ketra_window_driver.exe"), list(args))
        rc = p.wait(90)
        return rc, open(p.output_path, "rb").read().decode("utf-8").strip()

    def folder_box(self):
        rc, text = self.driver_output("text")
        assert rc == 0
        return text

    def click(self, name):
        click(self.prefix, self.rects, name)

    def type(self, text):
        assert self.driver("type", text) == 0

    def box(self, button=wine.IDOK):
        # A box may take long on a loaded machine; waiting costs only when none comes.
        return self.prefix.answer_box(button, timeout=60)

    def hooks(self):
        rows = []
        for line in recorded_hooks(self.prefix):
            text, tid = line.rsplit(" tid=", 1)
            rows.append((text, int(tid)))
        return rows

    def wait_hook(self, prefix_text, timeout=60):
        wait_until(lambda: any(h.startswith(prefix_text) for h, _ in self.hooks()), timeout,
                   what=lambda: "hook %r; recorded: %r" % (prefix_text, self.hooks()), alive=self.proc)

    def wait_exit(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        except Exception:
            raise AssertionError("still running: hooks %r, traces %r" % (self.hooks(), self.prefix.xm_traces()[-40:]))


# The progress label's text as traced; the trace passes through the system's
# ANSI code page, which may turn the Chinese characters into "?" and the
# full-width percent sign into "%".
LABEL = re.compile(r"^(?:安装中|\?{3})\.\.\.  \((\d+)[％%?]\)\r\n$")


def label_values(prefix):
    """The values the progress label has shown so far, in order."""
    return [int(m.group(1)) for m in map(LABEL.match, prefix.xm_traces()) if m]


def wait_labels(run, condition, timeout=120):
    wait_until(lambda: condition(label_values(run.prefix)), timeout, interval=0.2, alive=run.proc,
               what=lambda: "progress labels; the last ones: %r" % label_values(run.prefix)[-20:])


def record_install(prefix, folder="C:\\test\\app"):
    """The folder as an earlier install that HKLM records: only such a folder
    may already hold files when the install starts."""
    prefix.reg_add(UNINST_ENTRY, "InstallLocation", folder)


def place_app(prefix, folder="C:\\test\\app"):
    prefix.put(os.path.join(HELPERS, "ketra_proc_helper.exe"), folder)
    record_install(prefix, folder)


def marker_configs(prefix):
    found = []
    for base, _, files in os.walk(prefix.host_path("C:\\users")):
        if base.endswith(os.path.join("Harwell", "LumoSearch")) and "Config.ini" in files:
            found.append(os.path.join(base, "Config.ini"))
    return found


def launched(prefix):
    path = prefix.host_path("C:\\test\\launched.txt")
    try:
        wait_until(lambda: os.path.exists(path) and open(path, "rb").read(), 30, what="the launch record")
    except WaitTimeout:
        return None
    return open(path, "rb").read().decode("utf-8").strip()


def test_whole_install_by_clicks(prefix, rects, tmp_path):
    # The recorder travels inside the installer, as the packer embeds a
    # payload's statistics library; a tallystat.dll planted beside the
    # installer (the download folder) records its loading and must never load.
    exe = prefix.put(build(tmp_path, explorer="false", wait=WAIT,
                           extra=["--resource", RES.kStatLibraryType, "TALLYSTAT.DLL", STAT_RECORDER]))
    prefix.put(os.path.join(wine.HARNESS, "planted_dll.dll"), name="tallystat.dll")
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
    assert not os.path.exists(prefix.host_path("C:\\test\\tallystat.dll.loaded"))
    # Only the "@ung" build writes the marker.
    assert marker_configs(prefix) == []


TALLYSTAT = os.path.join(wine.BUILD, "companions", "tallystat.dll")


def test_statistics_come_from_the_library_inside_the_installer(prefix, rects, tmp_path):
    # The real library in the payload folder: the packer embeds it. The
    # window's actions go to the dispatch server, here a loopback UDP socket
    # on the module's fixed port.
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        udp.bind(("127.0.0.1", 8700))
    except OSError:
        udp.close()
        pytest.skip("loopback UDP port 8700 is taken")
    udp.settimeout(1)
    try:
        payload = tmp_path / "payload"
        payload.mkdir()
        shutil.copyfile(TALLYSTAT, str(payload / "tallystat.dll"))
        exe = prefix.put(build(tmp_path, explorer="false", extra=["--payload", str(payload),
                                                                   "--stat-host", "127.0.0.1"]))
        # A tallystat.dll in the download folder that records its loading.
        prefix.put(os.path.join(wine.HARNESS, "planted_dll.dll"), name="tallystat.dll")
        place_app(prefix)
        run = Run(prefix, rects, exe)
        run.wait_hook("BeforeInit")
        run.click("BtnInstall")
        run.wait_hook("BeforeComplete", timeout=120)
        run.click("BtnStart")
        assert run.wait_exit() == 0
        got = []

        def offline_received():
            try:
                got.append(udp.recvfrom(2048)[0].decode("ascii"))
            except socket.timeout:
                pass
            return any(" offline " in g for g in got)
        try:
            # Everything the library sends until its offline report, for at most 30 s.
            wait_until(offline_received, 30, what="the offline report", interval=0)
        except WaitTimeout:
            pass  # the assertions below judge what came
    finally:
        udp.close()
    actions = [re.search(r"ids=(\d+)", g).group(1) for g in got if g.startswith("TS1 action ")]
    assert actions == ["25103", "25106"], got
    assert all(" app=111 " in g and " ver=1.0.0.1 " in g for g in got), got  # no global_version set
    assert not os.path.exists(prefix.host_path("C:\\test\\tallystat.dll.loaded"))


def _f32(x):
    return struct.unpack("f", struct.pack("f", float(x)))[0]


def test_folder_checks_disk_space_close_and_second_instance(prefix, rects, tmp_path):
    need = 9999999999999999999
    exe = prefix.put(build(tmp_path, need=str(need)))
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit")

    # Unsafe folders are refused the same way, before anything is made there.
    os.makedirs(prefix.host_path("C:\\test\\elsewhere"))
    os.symlink(prefix.host_path("C:\\test\\elsewhere"), prefix.host_path("C:\\test\\link"))
    unsafe = ["C:\\", "C:\\windows\\system32", "C:\\windows\\Lumo", "C:\\Program Files", "C:\\test\\link\\app"]
    for folder in ["relative\\folder", "\\\\server\\share\\app", "Q:\\no\\drive"] + unsafe:
        run.type(folder)
        run.click("BtnInstall")
        box = run.box()
        assert box is not None, folder
        assert (box["title"], box["text"]) == ("错误", "安装路径非法，请重新修改！"), folder
    assert not os.path.exists(prefix.host_path("C:\\windows\\Lumo"))
    assert os.listdir(prefix.host_path("C:\\test\\elsewhere")) == []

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
    # Explorer level given as 0 still counts as true (Lua truth): the
    # application is started by the system's explorer.exe, not by a program
    # of that name lying beside the installer (as in a download folder).
    exe = prefix.put(build(tmp_path, name="setup@ung.exe", explorer="0", complete="false",
                           app="LumoDesktopCalendar.exe"))
    prefix.put(SAMPLE_APP, "C:\\test\\app")
    record_install(prefix)
    prefix.put(SAMPLE_APP, "C:\\test", name="explorer.exe")
    count_file = tmp_path / "counts"
    prefix.start_traces()
    # The listen window is the caller's, the process that started the installer.
    run = Run(prefix, rects, exe, ["/InstallListenWnd", "{hwnd}"], parent_count=count_file)
    run.wait_hook("BeforeInit")
    run.type("C:\\test\\app")
    run.click("BtnInstall")
    # Once the worker is done the bar goes to 100 and the application starts
    # without a complete view; AfterComplete runs after the start.
    assert run.wait_exit() == 0
    assert label_values(prefix)[-1:] == [100]
    hooks = run.hooks()
    assert hooks[-1][0] == "AfterComplete pos=100"
    assert "ProcessLauncherExplorerLevel~!\r\n" in prefix.xm_traces()
    started = wait_until(lambda: [l.split(" started: ", 1)[1] for l in si.record_lines(prefix) if " started: " in l],
                         60, what="the application to start", interval=0.2)
    # Started by the desktop shell itself, parameters and all; the explorer.exe
    # hand-off (whose Wine form drops the parameters) was not needed.
    assert started == ['"C:\\test\\app\\LumoDesktopCalendar.exe" record C:\\test\\launched.txt'], started
    assert not any(t.startswith("desktop launch of ") for t in prefix.xm_traces())
    assert count_file.read_text() == "1"
    configs = marker_configs(prefix)
    assert len(configs) == 1 and os.sep.join(["AppData", "Local", "Harwell"]) in configs[0], configs
    data = open(configs[0], "rb").read()
    text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("latin-1")
    assert "[LumoSearch]" in text and "GuideNewbieIndex=5" in text, text


# What the user types into the folder dialog: a full path, a name relative to
# the folder the dialog opened in (which shows where it opened), or None for
# Cancel; the folder the dialog returns; the folder box's text afterwards.
@pytest.mark.parametrize("box, answer, chosen, want", [
    ("C:\\test\\app", "C:\\test\\pick\\other", "C:\\test\\pick\\other", "C:\\test\\pick\\other\\app"),
    ("C:\\test\\app", "C:\\test\\pick\\app", "C:\\test\\pick\\app", "C:\\test\\pick\\app"),
    ("C:\\test\\app", "C:\\", "C:\\", "C:\\app"),
    ("C:\\test\\pick", "other", "C:\\test\\pick\\other", "C:\\test\\pick\\other\\app"),
    ("C:\\test\\pick\\missing", "other", "C:\\test\\pick\\other", "C:\\test\\pick\\other\\app"),
    ("", "marker", "C:\\Program Files\\marker", "C:\\Program Files\\marker\\app"),
    ("C:\\nowhere\\missing", "marker", "C:\\Program Files\\marker", "C:\\Program Files\\marker\\app"),
    ("C:\\test\\keep", None, None, "C:\\test\\keep"),
], ids=["elsewhere", "base-path-folder", "drive-root", "opens-in-box-folder", "opens-in-parent", "empty-box",
        "missing-parent", "cancel"])
def test_browse_for_folder(prefix, rects, tmp_path, box, answer, chosen, want):
    exe = prefix.put(build(tmp_path))
    for folder in ("C:\\test\\pick\\other", "C:\\test\\pick\\app", "C:\\Program Files\\marker"):
        os.makedirs(prefix.host_path(folder), exist_ok=True)
    prefix.start_traces()
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit")
    run.type(box)
    run.click("BtnSelectPath")
    if answer is None:
        assert run.driver("folder-cancel") == 0
    else:
        assert run.driver("folder", answer) == 0, answer
    assert run.folder_box() == want
    checks = [t for t in prefix.xm_traces() if t.startswith("CheckDir ")]
    assert checks == ([] if chosen is None else ["CheckDir %s, app" % chosen])
    # Browsing publishes nothing: only BeforeInit has run, the window stays.
    assert [h for h, _ in run.hooks()] == ["BeforeInit"]
    assert run.proc.poll() is None


def register_licence_scheme(prefix):
    """The test licence address's scheme: the shell hands such an address to
    a recorder, which writes it to C:\\test\\link.txt."""
    prefix.reg_add("HKCR\\ketralicence", None, "URL:Ketra licence")
    prefix.reg_add("HKCR\\ketralicence", "URL Protocol", "")
    prefix.reg_add("HKCR\\ketralicence\\shell\\open\\command", None,
                   '"C:\\test\\app\\ketra_proc_helper.exe" record C:\\test\\link.txt "%1"')


def test_licence_link_opens_the_licence_address(prefix, rects, tmp_path):
    """The link hands the licence address to the shell, which starts the
    program registered for its scheme (a browser, for http)."""
    exe = prefix.put(build(tmp_path))
    place_app(prefix)
    register_licence_scheme(prefix)
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit")
    run.click("BtnLicenceLink")
    opened = prefix.host_path("C:\\test\\link.txt")
    wait_until(lambda: os.path.exists(opened) and open(opened, "rb").read().endswith(b"\n"), 60,
               what="the licence address to be opened")
    assert open(opened, encoding="utf-8").read().strip().endswith('"ketralicence://lumo/licence.html?from=setup"')
    # The window stays on its first view: nothing else has happened.
    assert [h for h, _ in run.hooks()] == ["BeforeInit"]
    assert run.proc.poll() is None and run.folder_box() == "C:\\test\\app"


@pytest.mark.parametrize("worker", ["quick", "slow"])
def test_progress_waits_for_the_worker(prefix, rects, tmp_path, worker):
    """The bar climbs by 2 per tick whatever the worker does; a worker done
    early makes it jump to 100, a slow one finds it held at 98."""
    exe = prefix.put(build(tmp_path, explorer="false", complete="false", wait=WAIT))
    place_app(prefix)
    prefix.start_traces()
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit")
    run.click("BtnInstall")
    run.wait_hook("OnInstall")
    if worker == "quick":
        wait_labels(run, lambda v: v and v[-1] >= 10)
    else:
        # Held at 98 for ten ticks, the worker still inside its hook.
        wait_labels(run, lambda v: v.count(98) >= 10)
        assert not any(h.startswith("BeforeComplete") for h, _ in run.hooks())
    open(prefix.host_path("C:\\test\\go"), "w").close()
    assert run.wait_exit() == 0

    values = label_values(prefix)
    climb = [v for v in values if v != 100]
    last = climb[-1]
    assert climb[:last // 2] == list(range(2, last + 1, 2)), values
    assert values[len(climb):] and set(values[len(climb):]) == {100}, values
    if worker == "quick":
        assert 10 <= last < 98 and len(climb) == last // 2, values
    else:
        assert last == 98 and climb.count(98) >= 10, values
    assert run.hooks()[-1][0] == "AfterComplete pos=100"


def _bright_columns(pic, rc):
    """Columns of the progress bar's middle row covered by its bright fill."""
    l, t, r, b = rc
    return sum(1 for x in range(l, r) if min(pic.px(x, (t + b) // 2)) > 170)


def test_install_view_on_screen(rects, tmp_path):
    """Under Xvfb: the install view's pictures take turns and the bar and its
    label climb; then the complete view with its caption buttons."""
    xvfb = shot_tool.Xvfb()
    prefix = wine.Prefix("screen")
    try:
        shot_tool.use_x11(prefix, xvfb.display, 100)
        exe = prefix.put(build(tmp_path, explorer="false", wait=WAIT))
        place_app(prefix)
        prefix.start_traces()
        run = Run(prefix, rects, exe)
        run.wait_hook("BeforeInit")
        rc, text = run.driver_output("rect")
        assert rc == 0
        window = tuple(int(v) for v in text.split())
        assert (window[2] - window[0], window[3] - window[1]) == (548, 400), window

        run.click("BtnInstall")
        run.wait_hook("OnInstall")
        carousel = [Picture(os.path.join(SKIN, "Image", "InstallBk%d.png" % n)) for n in range(3)]
        # The upper part of the view: the picture alone, away from the bar.
        points = [(x, y) for x in range(60, 500, 11) for y in range(30, 300, 9)]
        shots, shown = [], []

        def full_turn():
            # Four pictures in a row, each the next one: n, n+1, n+2, n (mod 3).
            return any(all(shown[i + k + 1] == (shown[i + k] + 1) % 3 for k in range(3))
                       for i in range(len(shown) - 3))

        def shoot_until_full_turn():
            out = str(tmp_path / ("install-%03d.png" % len(shots)))
            shot_tool.grab(xvfb.display, window, out)
            pic = Picture(out)
            diffs = [pic.difference(c, points) for c in carousel]
            best = diffs.index(min(diffs))
            # A shot taken while the window repaints may match none.
            if diffs[best] < 4 and (not shown or shown[-1] != best):
                shown.append(best)
            shots.append((pic, label_values(prefix), out))
            return full_turn()
        wait_until(shoot_until_full_turn, 180, what=lambda: "a full turn of the pictures; shown: %r" % shown,
                   interval=0, alive=run.proc)

        # The bar's fill and the label grow with the traced value.
        bar, label = rects["ProgressInstall"], rects["LabelInstallValue"]
        first, last = shots[0], shots[-1]
        fills = [_bright_columns(pic, bar) for pic, _, _ in shots]
        assert fills == sorted(fills) and fills[-1] > fills[0] + 50, fills
        assert last[1] and last[1][-1] > (first[1] or [0])[-1], (first[1], last[1])
        l, t, r, b = label
        assert any(first[0].px(x, y) != last[0].px(x, y) for x in range(l, r) for y in range(t, b))
        os.makedirs(SHOTS, exist_ok=True)
        shutil.copyfile(first[2], os.path.join(SHOTS, "install-view-early.png"))
        shutil.copyfile(last[2], os.path.join(SHOTS, "install-view-later.png"))

        # Worker done: the complete view, with its caption buttons back.
        open(prefix.host_path("C:\\test\\go"), "w").close()
        run.wait_hook("BeforeComplete")
        complete = Picture(os.path.join(SKIN, "Image", "BkViewComplete.png"))
        # Plain background: the left margin and the gap between the codes.
        spots = [(x, y) for x in list(range(10, 70, 7)) + list(range(248, 302, 7)) for y in range(120, 290, 9)]

        def complete_view():
            out = os.path.join(SHOTS, "complete-view.png")
            shot_tool.grab(xvfb.display, window, out)
            pic = Picture(out)
            return pic if pic.difference(complete, spots) < 4 else None
        pic = wait_until(complete_view, 60, what="the complete view on screen", interval=0.2, alive=run.proc)
        for name in ("minbtn", "BtnClose"):
            l, t, r, b = rects[name]
            assert any(max(pic.px(x, y)) < 160 for x in range(l, r) for y in range(t, b)), name
        run.click("BtnStart")
        assert run.wait_exit() == 0
    finally:
        prefix.close()
        xvfb.close()


# The first view's tab order, from the control that has the focus at start:
# the default button, then on in reading order round to the caption buttons.
FIRST_VIEW_TABS = ["CheckLicence", "BtnLicenceLink", "EditInstallPath", "BtnSelectPath", "CheckDesktopLaunch",
                   "CheckAutoStartup1", "minbtn", "BtnClose", "BtnInstall"]


def focus_trail(prefix):
    """The controls that took the focus so far, in order, as the toolkit traces them."""
    return [t[len("focus "):].strip() for t in prefix.xm_traces() if t.startswith("focus ")]


def wait_focus(prefix, trail_len, timeout=30):
    def moved():
        trail = focus_trail(prefix)
        return trail if len(trail) >= trail_len else None
    return wait_until(moved, timeout, what=lambda: "%d focus moves; seen: %r" % (trail_len, focus_trail(prefix)))


def test_whole_install_by_keyboard(prefix, rects, tmp_path):
    exe = prefix.put(build(tmp_path, explorer="false", wait=WAIT))
    place_app(prefix)
    prefix.start_traces()
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit")
    # The window took the keyboard: its default button has the focus.
    assert wait_focus(prefix, 1) == ["BtnInstall"]

    # Tab goes round the view in reading order; Shift+Tab back.
    assert run.driver("keys", *["tab"] * len(FIRST_VIEW_TABS)) == 0
    assert wait_focus(prefix, 10)[1:] == FIRST_VIEW_TABS
    assert run.driver("keys", "shift+tab", "shift+tab", "shift+tab") == 0
    assert wait_focus(prefix, 13)[10:] == ["BtnClose", "minbtn", "CheckAutoStartup1"]
    # Space unticks the focused option (its global says so below).
    assert run.driver("keys", "space") == 0

    # Into the folder box: the system's edit box has the keyboard, its text
    # selected as a dialog's box has it, and takes typing.
    assert run.driver("keys", "shift+tab", "shift+tab", "shift+tab") == 0
    assert wait_focus(prefix, 16)[13:] == ["CheckDesktopLaunch", "BtnSelectPath", "EditInstallPath"]
    assert run.driver_output("focus") == (0, "Edit")
    assert run.driver("keys", "x", "y") == 0
    assert run.folder_box() == "xy"
    run.type("C:\\test\\app")

    # Esc and Alt+F4 ask as the close button does; Cancel keeps everything,
    # and the box has the keyboard again.
    for key in ("esc", "alt+f4"):
        assert run.driver("keys", key) == 0
        box = run.box(wine.IDCANCEL)
        assert box is not None, key
        assert (box["title"], box["text"]) == ("提醒", "您确定要退出安装程序？"), key
        time.sleep(0.5)
        assert run.proc.poll() is None, key
    assert run.driver_output("focus") == (0, "Edit")

    # Enter in the box presses the default button: the install starts.
    assert run.driver("keys", "enter") == 0
    run.wait_hook("OnInstall")
    # During the install Esc and Alt+F4 do nothing: no question, no end.
    assert run.driver("keys", "esc", "alt+f4") == 0
    assert prefix.answer_box(0, timeout=3) is None
    assert run.proc.poll() is None
    open(prefix.host_path("C:\\test\\go"), "w").close()

    # The complete view gives its finish button the focus; Enter finishes.
    run.wait_hook("BeforeComplete")
    wait_until(lambda: focus_trail(prefix)[-1] == "BtnStart", 30,
               what=lambda: "the focus on BtnStart; seen: %r" % focus_trail(prefix))
    assert run.driver("keys", "enter") == 0
    assert run.wait_exit() == 0
    names = [h.split()[0] for h, _ in run.hooks()]
    assert names == ["BeforeInit", "BeforeInstall", "OnInstall", "BeforeComplete", "AfterComplete"]
    assert run.hooks()[1][0] == "BeforeInstall path=C:\\test\\app licence=true desktop=true autostart=false"
    cmdline = launched(prefix)
    assert cmdline is not None and cmdline.endswith("record C:\\test\\launched.txt"), cmdline


def test_enter_on_the_licence_link_opens_it(prefix, rects, tmp_path):
    exe = prefix.put(build(tmp_path))
    place_app(prefix)
    register_licence_scheme(prefix)
    prefix.start_traces()
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit")
    wait_focus(prefix, 1)
    assert run.driver("keys", "tab", "tab", "enter") == 0
    assert focus_trail(prefix)[-1] == "BtnLicenceLink"
    opened = prefix.host_path("C:\\test\\link.txt")
    wait_until(lambda: os.path.exists(opened) and open(opened, "rb").read().endswith(b"\n"), 60,
               what="the licence address to be opened")
    assert [h for h, _ in run.hooks()] == ["BeforeInit"]
    assert run.proc.poll() is None


def test_focus_outline_on_screen(rects, tmp_path):
    """Under Xvfb: no outline while the window has not been driven by the
    keyboard; after Tab and Shift+Tab the install button, which has the focus
    from the start, shows a thin outline in the skin's accent colour."""
    xvfb = shot_tool.Xvfb()
    prefix = wine.Prefix("screen")
    try:
        shot_tool.use_x11(prefix, xvfb.display, 100)
        exe = prefix.put(build(tmp_path))
        prefix.start_traces()
        run = Run(prefix, rects, exe)
        run.wait_hook("BeforeInit")
        assert wait_focus(prefix, 1) == ["BtnInstall"]
        rc, text = run.driver_output("rect")
        assert rc == 0
        window = tuple(int(v) for v in text.split())
        os.makedirs(SHOTS, exist_ok=True)
        l, t, r, b = rects["BtnInstall"]
        # The outline lies 2 pixels outside the button, 1 pixel wide.
        ring = [(l - 3, (t + b) // 2), (r + 2, (t + b) // 2), ((l + r) // 2, t - 3), ((l + r) // 2, b + 2)]
        accent = (0x1F, 0xC8, 0x80)
        before = os.path.join(SHOTS, "focus-none.png")
        time.sleep(1)
        shot_tool.grab(xvfb.display, window, before)
        pic = Picture(before)
        # The button is drawn (its own green), with no outline around it.
        assert near(pic.px((l + r) // 2, t + 4), accent, 40), pic.px((l + r) // 2, t + 4)
        assert not any(near(pic.px(x, y), accent, 40) for x, y in ring), [pic.px(x, y) for x, y in ring]

        assert run.driver("keys", "tab", "shift+tab") == 0
        assert wait_focus(prefix, 3)[1:] == ["CheckLicence", "BtnInstall"]
        out = os.path.join(SHOTS, "focus-install-button.png")
        shown = []

        def outlined():
            shot_tool.grab(xvfb.display, window, out)
            pic = Picture(out)
            shown[:] = [pic.px(x, y) for x, y in ring]
            return pic if all(near(px, accent, 40) for px in shown) else None
        pic = wait_until(outlined, 30, what=lambda: "the outline; the ring shows %r" % shown, interval=0.3)
        # A line apart from the button, not a bigger button.
        assert not near(pic.px(l - 2, (t + b) // 2), accent, 40), pic.px(l - 2, (t + b) // 2)
        # Only the focused control has it: none around the licence box it left.
        l, t, r, b = rects["CheckLicence"]
        assert not near(pic.px(l - 3, (t + b) // 2), accent, 40)
    finally:
        prefix.close()
        xvfb.close()
