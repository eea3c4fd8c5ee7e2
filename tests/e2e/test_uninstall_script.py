"""Uninstall.exe after a sample install: it reruns from a private folder and
ends with that copy's code, ends the application, removes shortcuts, registry
keys, the start-up entry and the install folder (a file in use is moved aside
and scheduled), sends the feedback report as JSON, and removes the user's data
only when asked. The uninstall script without its install folder still
removes what does not need the folder."""
import json
import os
import shutil

import pytest

import scriptrun
import wine
from waiting import wait_until

from sample_install import (INSTALL_DIR, PRODUCT, REG, RUN_KEY, UNINST, StatServers, build_installer,
                            common_programs, desktop, reg_values, run_silently, run_wait, start_menu_programs,
                            user_dir, wait_for_trace, wait_for_trace_silently)
from ketra_names import EXIT_CODES as EXIT, WINDOW_CLASSES as WND

UNINSTALLER = INSTALL_DIR + "\\Uninstall.exe"


@pytest.fixture
def servers():
    with StatServers() as s:
        yield s


def installed(prefix, tmp_path, servers=None):
    exe = build_installer(tmp_path, servers)
    win = prefix.put(exe, "C:\\Users\\Public\\Downloads")
    assert run_silently(prefix, win, ["/s"]) == 0
    assert os.path.exists(prefix.host_path(UNINSTALLER))


def uninstall(prefix, args=(), code=0):
    prefix.start_traces()
    assert run_silently(prefix, UNINSTALLER, ["/S"] + list(args)) == code
    assert wait_for_trace_silently(prefix, "Uninstall finished: %d" % code)
    # The code is the truth: what remains is named.
    remains = any("uninstaller: install folder %s remains:" % INSTALL_DIR in t for t in prefix.xm_traces())
    assert remains is (code == EXIT.kUninstallIncomplete)


def run_value(prefix):
    return (reg_values(prefix, RUN_KEY) or {}).get("LumoDesktopCalendar")


def remove_uninst_entry_folder(prefix):
    prefix.run("reg", ["delete", "HKLM\\" + UNINST, "/v", "InstallLocation", "/f"])


@pytest.mark.parametrize("spoil, code", [
    (None, 0),
    (lambda prefix: os.remove(prefix.host_path(INSTALL_DIR + "\\Uninst.dar0")), EXIT.kUninstallSettingsChunk),
    (remove_uninst_entry_folder, EXIT.kUninstallNoInstallRecord),
], ids=["uninstalled", "no settings chunk", "no install location"])
def test_exit_code_is_the_outcome(prefix, tmp_path, spoil, code):
    installed(prefix, tmp_path)
    assert run_value(prefix) is not None
    if spoil:
        spoil(prefix)
    prefix.start_traces()
    assert run_silently(prefix, UNINSTALLER, ["/S"]) == code
    # Already done when it returns: no waiting for the copy.
    gone = code == 0
    assert os.path.exists(prefix.host_path(INSTALL_DIR)) is not gone
    for key in ("HKLM\\" + REG, "HKCU\\" + REG):
        assert (reg_values(prefix, key) is None) is gone, key
    assert (run_value(prefix) is None) is gone
    assert any("Uninstall finished: %d" % code in t for t in prefix.xm_traces())


PLANTED = (("planted_dll.dll", "tallystat.dll"), ("planted_dll.dll", "udp_tally.dll"),
           ("ketra_planted_exe.exe", "regsvr32.exe"))


def assert_product_records_gone(prefix):
    """The product's keys, uninstall entry, Run value, shortcut and start-menu folders are gone."""
    for key in ("HKLM\\" + REG, "HKCU\\" + REG, "HKLM\\" + UNINST):
        assert reg_values(prefix, key) is None, key
    assert run_value(prefix) is None
    assert not os.path.exists(os.path.join(desktop(prefix), PRODUCT + ".lnk"))
    for programs in (common_programs(prefix), start_menu_programs(prefix)):
        assert not os.path.exists(os.path.join(programs, PRODUCT)), programs


def plant(prefix, folder):
    """Copies that record their loading (.loaded) or their run (.ran) into a
    folder a standard user can write; returns the markers they would leave."""
    marks = []
    for src, name in PLANTED:
        base = wine.HARNESS if src.endswith(".dll") else os.path.join(wine.BUILD, "helpers")
        prefix.put(os.path.join(base, src), folder, name=name)
        marks.append(prefix.host_path(folder + "\\" + name + (".loaded" if name.endswith(".dll") else ".ran")))
    return marks


def test_uninstall_removes_what_the_install_left(prefix, tmp_path, servers):
    # Planted in the download folder and in the user's temporary folder (where
    # an uninstaller copy once ran): never loaded or run, while the statistics
    # below still arrive from the install folder's library.
    marks = plant(prefix, "C:\\Users\\Public\\Downloads")
    marks += plant(prefix, prefix.win_path(prefix.temp_dir()))
    installed(prefix, tmp_path, servers)
    app = prefix.start(INSTALL_DIR + "\\LumoDesktopCalendar.exe")
    assert run_wait(prefix, prefix.harness("send_to_window"), [WND.kAppMainWindowClass, "0"]) == 0
    uninstall(prefix, ["/ReasonID=1,2", "/Suggest=say \"hi\" \\ back", "/Contact=a b\nc"])
    app.wait(timeout=60)

    assert not os.path.exists(prefix.host_path(INSTALL_DIR))
    assert_product_records_gone(prefix)

    assert servers.wait_for(lambda: any(p == "/api/v1/feedback/add" for p, _ in servers.posts), timeout=60)
    body = next(b for p, b in servers.posts if p == "/api/v1/feedback/add")
    report = json.loads(body.decode("utf-8"))
    assert report == {"come_from": 32772, "content_ids": "1,2", "uninstsuggest": 'say"hi"\\back', "contact": "abc"}
    assert any(p == "/api/UnInstallStat" for p, _ in servers.posts)
    events = [e for e in servers.install_events() if e[0] == 2]
    assert events and events[0][1] == 1001
    assert [m for m in marks if os.path.exists(m)] == []


def test_union_id_1_when_none_is_recorded(prefix, tmp_path, servers):
    installed(prefix, tmp_path, servers)
    for hive in ("HKLM", "HKCU"):
        prefix.run("reg", ["delete", hive + "\\" + REG, "/v", "UnionId", "/f"])
    uninstall(prefix, ["/ReasonID=3"])
    assert servers.wait_for(lambda: any(e[0] == 2 for e in servers.install_events()), timeout=60)
    assert [e for e in servers.install_events() if e[0] == 2][0][1] == 1


@pytest.mark.parametrize("clear", [True, False])
def test_user_data_removed_only_when_asked(prefix, tmp_path, clear):
    installed(prefix, tmp_path)
    local = user_dir(prefix, "AppData", "Local")
    data = [os.path.join(local, "Harwell", "LumoDesktopCalendar"), os.path.join(local, "Harwell", "LumoUserCenter")]
    for d in data:
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "user.dat"), "w") as f:
            f.write("x")
    uninstall(prefix, ["/ClearUserData"] if clear else [])
    for d in data:
        assert os.path.exists(d) is not clear


def test_file_in_use_is_moved_aside(prefix, tmp_path):
    installed(prefix, tmp_path)
    # A program running from the install folder: its image cannot be deleted,
    # only renamed, as on Windows.
    running = prefix.put(prefix.harness("hold_file"), INSTALL_DIR, name="helper.exe")
    ready = os.path.join(prefix.dir, "held.ready")
    holder = prefix.start(running, [INSTALL_DIR + "\\readme.txt", "delete", prefix.z_path(ready)])
    wait_until(lambda: os.path.exists(ready), 60, what="hold_file to hold the file", interval=0.2)
    # Its files moved aside, the folder itself goes only at the next restart.
    uninstall(prefix, code=EXIT.kUninstallIncomplete)
    assert not os.path.exists(os.path.join(prefix.host_path(INSTALL_DIR), "helper.exe"))
    pending = prefix.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                               "PendingFileRenameOperations") or ""
    assert "JsZ" in pending
    holder.kill()


def test_declined_confirmation_changes_nothing(prefix, tmp_path):
    installed(prefix, tmp_path)
    prefix.start_traces()
    p = prefix.start(UNINSTALLER)
    box = prefix.answer_box(7)  # IDNO
    assert box and box["title"] == PRODUCT + " - 卸载"
    assert "确定要完全移除 " + PRODUCT in box["text"]
    assert p.wait(timeout=120) == EXIT.kUninstallDeclined
    assert wait_for_trace(prefix, "Uninstall finished: 7", timeout=120)
    assert os.path.exists(prefix.host_path(UNINSTALLER))
    assert reg_values(prefix, "HKLM\\" + UNINST) is not None


# The feedback dialog's controls: reason boxes from 100, suggestion 200,
# contact 201, "delete my data" 202, submit 1.
SUBMIT = ["check=100", "check=102", 'text=200:say "hi" \\ 很 好', "text=201:a b c", "check=202", "click=1"]


@pytest.mark.parametrize("dialog, report", [
    (None, None),  # closed by a WM_CLOSE sent from another process
    (SUBMIT, {"come_from": 32772, "content_ids": "1,3", "uninstsuggest": 'say"hi"\\很好', "contact": "abc"}),
], ids=["closed", "submitted"])
def test_confirmed_uninstall_with_the_feedback_dialog(prefix, tmp_path, servers, dialog, report):
    installed(prefix, tmp_path, servers)
    data = os.path.join(user_dir(prefix, "AppData", "Local"), "Harwell", "LumoDesktopCalendar")
    os.makedirs(data, exist_ok=True)
    prefix.start_traces()
    p = prefix.start(UNINSTALLER)
    assert prefix.answer_box(6)  # IDYES
    if dialog is None:
        assert run_wait(prefix, prefix.harness("send_to_window"), [WND.kUninstallFeedbackWindowClass, "16"]) == 0
    else:
        assert run_wait(prefix, prefix.harness("drive_dialog"), [WND.kUninstallFeedbackWindowClass] + dialog) == 0
    done = prefix.answer_box(1, timeout=300)
    assert done and done["text"] == PRODUCT + " 已从您的电脑中移除。"
    assert p.wait(timeout=120) == 0
    assert wait_for_trace(prefix, "Uninstall finished: 0", timeout=120)
    assert not os.path.exists(prefix.host_path(INSTALL_DIR))
    assert reg_values(prefix, "HKLM\\" + UNINST) is None
    # Only a submitted dialog sends the report and may take the user's data.
    feedback = [json.loads(b.decode("utf-8")) for p, b in servers.posts if p == "/api/v1/feedback/add"]
    assert feedback == ([report] if report else [])
    assert os.path.exists(data) is (report is None)


def test_uninstall_never_follows_a_link_out_of_the_install_folder(prefix, tmp_path):
    installed(prefix, tmp_path)
    # A folder outside the install, reached from inside it through links (Unix
    # symbolic links, which Wine shows as reparse points, as Windows shows
    # junctions).
    outside = prefix.host_path("C:\\test\\outside")
    os.makedirs(os.path.join(outside, "deep"))
    for rel in ("canary.txt", os.path.join("deep", "canary.txt")):
        with open(os.path.join(outside, rel), "w") as f:
            f.write("keep me")
    links = [INSTALL_DIR + "\\res\\linked", INSTALL_DIR + "\\data"]
    for link in links:
        os.symlink(outside, prefix.host_path(link))
    # Wine cannot remove the links themselves, so the folder stays and says so.
    uninstall(prefix, code=EXIT.kUninstallIncomplete)
    for rel in ("canary.txt", os.path.join("deep", "canary.txt")):
        with open(os.path.join(outside, rel)) as f:
            assert f.read() == "keep me"
    xm = prefix.xm_traces()
    for link in links:
        assert "reparse point not followed: %s\r\n" % link in xm
        assert "uninstaller:   left: %s (a link, never followed)\r\n" % link in xm
    # Everything of the install's own went (Wine keeps only the links; see
    # test_file_ops for why).
    left = [os.path.join(d, f) for d, _, files in os.walk(prefix.host_path(INSTALL_DIR)) for f in files]
    assert left == []


# The product's settings and uninstall script run with their hooks inside a
# small installer's first hook: the install folder is then whatever the case
# leaves, which Uninstall.exe (reading its scripts from that folder) cannot.
WITHOUT_FOLDER = r'''
local logout = Lua_Logout
Lua_Logout = function(text)
  put("log", text)
  logout(text)
end
dofile(%(settings)s)
global_install_path = %(path)s
dofile(%(script)s)
KetraSE_BeforeInit()
KetraSE_OnUninstall()
KetraSE_FeedBack()
KetraSE_AfterUnintall()
put("done")
out:close()
os.exit(0)
'''


def lua_path(prefix, host_path):
    return "[[%s]]" % prefix.z_path(host_path)


@pytest.mark.parametrize("case, path, reason", [
    ("deleted", "nil", "missing"),
    ("unrecorded", "nil", "not recorded"),
    ("drive root", "[[C:\\]]", "drive root"),
])
def test_uninstall_without_the_install_folder(prefix, tmp_path, case, path, reason):
    installed(prefix, tmp_path)
    folder = prefix.host_path(INSTALL_DIR)
    if case == "deleted":
        shutil.rmtree(folder)
    if case == "unrecorded":
        remove_uninst_entry_folder(prefix)
    runner = tmp_path / "runner"
    runner.mkdir()
    body = WITHOUT_FOLDER % {"settings": lua_path(prefix, os.path.join(wine.ROOT, "scripts", "settings.lua")),
                             "script": lua_path(prefix, os.path.join(wine.ROOT, "scripts", "uninstall.lua")),
                             "path": path}
    exe = scriptrun.install(prefix, runner, body)
    assert run_silently(prefix, exe, ["/InstallSlience", "true"]) == 0
    lines = scriptrun.results(prefix)
    assert lines[-1] == ["done"]
    logged = [line[1] for line in lines if line[0] == "log"]
    assert any(t.startswith("install folder skipped (%s)" % reason) for t in logged), logged
    assert "uninstalled without the install folder (%s)" % reason in logged

    for key in ("HKLM\\" + REG, "HKCU\\" + REG):
        assert reg_values(prefix, key) is None, key
    assert reg_values(prefix, "HKLM\\" + UNINST) is None
    assert run_value(prefix) is None
    assert not os.path.exists(os.path.join(desktop(prefix), PRODUCT + ".lnk"))
    for programs in (common_programs(prefix), start_menu_programs(prefix)):
        assert not os.path.exists(os.path.join(programs, PRODUCT)), programs
    # Nothing was deleted that the uninstall did not know as its folder.
    assert os.path.exists(folder) is (case != "deleted")
    assert os.path.isdir(prefix.host_path("C:\\windows\\system32"))


def test_uninstall_recorded_at_a_drive_root_leaves_the_drives_files(prefix, tmp_path):
    # The product recorded at D:\ (a drive of its own), its uninstaller run from there.
    installed(prefix, tmp_path)
    d_root = tmp_path / "drive_d"
    (d_root / "keep").mkdir(parents=True)
    (d_root / "keep" / "data.txt").write_text("someone else's\n")
    for name in ("Uninstall.exe", "Uninst.dar0", "Uninst.dar1", "func_helper.dll"):
        shutil.copyfile(prefix.host_path(INSTALL_DIR + "\\" + name), d_root / name)
    os.symlink(str(d_root), os.path.join(prefix.path, "dosdevices", "d:"))
    prefix.reg_add("HKLM\\" + UNINST, "InstallLocation", "D:\\")
    on_drive = sorted(os.path.relpath(os.path.join(r, f), d_root) for r, _, fs in os.walk(d_root) for f in fs)
    assert run_value(prefix) is not None

    prefix.start_traces()
    assert run_silently(prefix, "D:\\Uninstall.exe", ["/S"]) == EXIT.kUninstallIncomplete
    assert wait_for_trace_silently(prefix, "Uninstall finished: %d" % EXIT.kUninstallIncomplete)
    assert any("install folder D:\\ remains: a drive root" in t for t in prefix.xm_traces())
    assert_product_records_gone(prefix)
    # Every file on the drive is still there, and the folder the uninstall never knew.
    assert sorted(os.path.relpath(os.path.join(r, f), d_root) for r, _, fs in os.walk(d_root) for f in fs) == on_drive
    assert os.path.exists(prefix.host_path(INSTALL_DIR + "\\Uninstall.exe"))
