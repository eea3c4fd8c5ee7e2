"""The new-product template (templates/): packed as a team would, it installs
and uninstalls silently under its own instance name and log names while a
calendar installer runs beside it."""
import datetime
import os
import shutil
import time

import wine
from sample_install import PAYLOAD, SKIN, build_installer, reg_values, run_silently, run_wait, \
    wait_for_trace_silently

TEMPLATES = os.path.join(wine.ROOT, "templates")
FOLDER = "C:\\Program Files\\Acme\\AcmeNotes"
UNINST = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\AcmeNotes"
MUTEX = "Global\\{6A1F3C52-2F7B-4E0D-9C1A-5B7E2D8F4A10}"
CALENDAR_MUTEX = "Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}111"


def day_log(prefix, base):
    today = datetime.date.today()
    path = os.path.join(prefix.temp_dir(), "%s_%04d-%02d-%02d.log" % (base, today.year, today.month, today.day))
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def test_template_product_installs_and_uninstalls_beside_a_calendar_installer(prefix, tmp_path):
    payload = tmp_path / "payload"
    payload.mkdir()
    shutil.copyfile(os.path.join(PAYLOAD, "Uninstall.exe"), payload / "Uninstall.exe")
    (payload / "notes.txt").write_text("Acme Notes\n")
    exe = wine.pack(str(tmp_path / "AcmeNotes_setup.exe"), os.path.join(TEMPLATES, "settings.lua"),
                    os.path.join(TEMPLATES, "install.lua"), os.path.join(TEMPLATES, "uninstall.lua"),
                    payload=str(payload))
    calendar_dir = tmp_path / "calendar"
    calendar_dir.mkdir()
    calendar = prefix.put(build_installer(calendar_dir, skin=SKIN), "C:\\Users\\Public\\Downloads")
    acme = prefix.put(exe, "C:\\Users\\Public\\Downloads")

    prefix.start_traces()
    # The calendar installer shows its (invisible) window and holds its instance object.
    beside = prefix.start(calendar)
    deadline = time.time() + 120
    while " szObjectName = %s " % CALENDAR_MUTEX not in prefix.xm_traces():
        assert time.time() < deadline and beside.poll() is None
        time.sleep(0.5)

    # "/s" is the template script's own switch: the host's instance check applies.
    assert run_silently(prefix, acme, ["/s"]) == 0
    assert " szObjectName = %s " % MUTEX in prefix.xm_traces()
    assert beside.poll() is None  # still running beside it
    folder = prefix.host_path(FOLDER)
    assert sorted(os.listdir(folder)) == ["Uninst.dar0", "Uninst.dar1", "Uninstall.exe", "notes.txt"]
    entry = reg_values(prefix, UNINST)
    assert entry["DisplayName"] == ("REG_SZ", "Acme Notes")
    assert entry["UninstallString"] == ("REG_SZ", '"%s\\Uninstall.exe"' % FOLDER)
    log = day_log(prefix, "AcmeNotesInstall")
    assert log and "log:installed in %s" % FOLDER in log
    assert "AcmeNotes" not in (day_log(prefix, "LumoDesktopCalendarInstall") or "")

    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == 0
    assert wait_for_trace_silently(prefix, "Uninstall finished: 0")
    assert not os.path.exists(folder)
    assert reg_values(prefix, UNINST) is None
    assert reg_values(prefix, "HKLM\\SOFTWARE\\AcmeNotes") is None
    assert "log:uninstalled" in (day_log(prefix, "AcmeNotesUninstall") or "")
    assert beside.poll() is None
    beside.kill()


def test_settings_without_the_uninstall_key_write_nothing_into_the_hives_root(prefix, tmp_path):
    with open(os.path.join(TEMPLATES, "settings.lua"), encoding="utf-8") as f:
        settings = "".join(l for l in f if not l.startswith("global_uninst_sub_key"))
    s = tmp_path / "settings.lua"
    s.write_text(settings, encoding="utf-8")
    payload = tmp_path / "payload"
    payload.mkdir()
    (payload / "notes.txt").write_text("Acme Notes\n")
    exe = wine.pack(str(tmp_path / "AcmeNotes_setup.exe"), str(s), os.path.join(TEMPLATES, "install.lua"),
                    os.path.join(TEMPLATES, "uninstall.lua"), payload=str(payload))
    prefix.start_traces()
    assert run_silently(prefix, prefix.put(exe, "C:\\Users\\Public\\Downloads"), ["/s"]) == 0
    # The product's own key is written as ever; the entry's values go nowhere.
    assert "AppPath" in (prefix.reg_query("HKLM\\SOFTWARE\\AcmeNotes", "AppPath") or "")
    for name in ("DisplayName", "DisplayVersion", "Publisher", "InstallLocation", "UninstallString"):
        assert prefix.reg_query("HKLM", name) is None, name
    assert "Fun:Lua_RegAdd, Description: no key path under HKLM, the root itself is never opened!\r\n" in \
        prefix.xm_traces()
    assert "log:no uninstall entry written: global_uninst_sub_key is not set" in day_log(prefix, "AcmeNotesInstall")
