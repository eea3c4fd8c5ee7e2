"""The payload's own programs on their own: the sample application records its
command line and message 3023 and closes on request; func_helper.dll makes and
removes shortcuts through the shell and guards the install folder."""
import os
import re

import pytest

from sample_install import PAYLOAD, desktop, link_target, record_lines, run_wait, user_dir
from ketra_names import WINDOW_CLASSES as WND

QUICK_LAUNCH = ("AppData", "Roaming", "Microsoft", "Internet Explorer", "Quick Launch")


def put_payload(prefix, folder="C:\\Apps\\Lumo"):
    for name in os.listdir(PAYLOAD):
        if os.path.isfile(os.path.join(PAYLOAD, name)):
            prefix.put(os.path.join(PAYLOAD, name), folder)
    return folder


def call(prefix, folder, export, *args):
    """Calls one export; the BOOL it returned as 0 or 1, None for a void export."""
    rc = run_wait(prefix, prefix.harness("call_func_helper"), [folder + "\\func_helper.dll", export] + list(args))
    assert rc in (0, 10, 11), rc
    return None if rc == 0 else rc - 10


def test_sample_application_records_and_closes(prefix):
    folder = put_payload(prefix)
    app = prefix.start(folder + "\\LumoDesktopCalendar.exe", ["/startup", "system"])
    assert run_wait(prefix, prefix.harness("send_to_window"), [WND.kAppMainWindowClass, "3023"]) == 0
    assert run_wait(prefix, prefix.harness("send_to_window"), [WND.kAppMainWindowClass, "16"]) == 0  # WM_CLOSE
    app.wait(timeout=60)
    lines = record_lines(prefix)
    assert len(lines) == 3
    assert re.match(r"^pid \d+ started: .*LumoDesktopCalendar\.exe\"? /startup system$", lines[0])
    assert lines[1].endswith(" message 3023") and lines[2].endswith(" closed")


def test_desktop_shortcut_points_at_the_target(prefix):
    folder = put_payload(prefix)
    target = folder + "\\LumoDesktopCalendar.exe"
    call(prefix, folder, "CreateDesktopShortcut", target, WND.kAppMainWindowClass, "露莫桌面日历（原露莫ToDo）")
    link = os.path.join(desktop(prefix), "露莫桌面日历（原露莫ToDo）.lnk")
    assert os.path.exists(link)
    assert target in link_target(link)


def test_taskbar_shortcut_and_unpin(prefix):
    folder = put_payload(prefix)
    target = folder + "\\LumoDesktopCalendar.exe"
    call(prefix, folder, "CreateTaskbarShortcut", target, "LumoRecordWnd_ToDo", "Lumo Calendar")
    quick = os.path.join(user_dir(prefix, *QUICK_LAUNCH), "Lumo Calendar.lnk")
    pinned = os.path.join(user_dir(prefix, *QUICK_LAUNCH), "User Pinned", "TaskBar", "Lumo Calendar.lnk")
    assert target in link_target(quick) and target in link_target(pinned)
    call(prefix, folder, "UnpinFromTaskbar",
         "%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch\\Lumo Calendar.lnk")
    assert not os.path.exists(quick) and not os.path.exists(pinned)


@pytest.mark.parametrize("path, expected", [("C:\\Apps\\Lumo", 1), ("C:\\", 0), ("C:\\Apps\\Missing", 0)],
                         ids=["folder", "drive-root", "missing"])
def test_allow_account_privilege(prefix, path, expected):
    folder = put_payload(prefix)
    assert call(prefix, folder, "AllowAccountPrivilege", path) == expected


def test_is_os_win11_follows_the_build_number(prefix):
    folder = put_payload(prefix)
    out = prefix.reg_query("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber") or ""
    build = int(re.search(r"REG_SZ\s+(\d+)", out).group(1))
    assert call(prefix, folder, "IsOSWin11") == (1 if build >= 22000 else 0)


@pytest.mark.parametrize("log", ["log", "ZipUpdater\\log"])
def test_allow_account_privilege_refuses_a_log_folder_that_is_a_link(prefix, log):
    # A user emptied the log folder and made it a link: its rights are not
    # given to whatever it points at, and the helper says it failed.
    folder = put_payload(prefix)
    target = prefix.host_path("C:\\test\\elsewhere")
    os.makedirs(target)
    with open(os.path.join(target, "canary.txt"), "w") as f:
        f.write("keep me")
    link = prefix.host_path(folder + "\\" + log)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    os.symlink(target, link)
    prefix.start_traces()
    assert call(prefix, folder, "AllowAccountPrivilege", folder) == 0
    assert "reparse point not followed: %s\\%s\r\n" % (folder, log) in prefix.xm_traces()
    assert os.listdir(target) == ["canary.txt"]
