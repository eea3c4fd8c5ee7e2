"""The new-product template (templates/): packed as a team would, it installs
and uninstalls silently under its own instance name and log names while a
calendar installer runs beside it; an upgrade removes what the new version no
longer brings and nothing of the user's; the uninstall leaves nothing of the
product, or says with its code and log what remained."""
import datetime
import os
import shutil

import wine
from hookrecord import WAIT_FOR_GO
from waiting import wait_until
from sample_install import PAYLOAD, SKIN, build_installer, reg_values, run_silently, run_wait, \
    wait_for_trace_silently
from ketra_names import EXIT_CODES as EXIT

TEMPLATES = os.path.join(wine.ROOT, "templates")
FOLDER = "C:\\Program Files\\Acme\\AcmeNotes"
PARENT = "C:\\Program Files\\Acme"
PRODUCT_KEY = "HKLM\\SOFTWARE\\Acme\\AcmeNotes"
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
    wait_until(lambda: " szObjectName = %s " % CALENDAR_MUTEX in prefix.xm_traces(), 120,
               what="the calendar installer's instance object", interval=0.5, alive=beside)

    # "/s" is the template script's own switch: the host's instance check applies.
    assert run_silently(prefix, acme, ["/s"]) == 0
    assert " szObjectName = %s " % MUTEX in prefix.xm_traces()
    assert beside.poll() is None  # still running beside it
    folder = prefix.host_path(FOLDER)
    assert sorted(os.listdir(folder)) == ["Uninst.dar0", "Uninst.dar1", "Uninst.files", "Uninstall.exe", "notes.txt"]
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
    assert reg_values(prefix, PRODUCT_KEY) is None
    assert "log:uninstalled" in (day_log(prefix, "AcmeNotesUninstall") or "")
    assert beside.poll() is None
    beside.kill()


def pack_version(tmp_path, version, files):
    """The template product at a version, its payload made of files (name -> text)."""
    payload = tmp_path / ("payload-" + version)
    payload.mkdir()
    shutil.copyfile(os.path.join(PAYLOAD, "Uninstall.exe"), payload / "Uninstall.exe")
    for name, text in files.items():
        (payload / name).parent.mkdir(parents=True, exist_ok=True)
        (payload / name).write_text(text)
    with open(os.path.join(TEMPLATES, "settings.lua"), encoding="utf-8") as f:
        settings = f.read().replace('global_version = "1.0.0.1"', 'global_version = "%s"' % version)
    settings_file = tmp_path / ("settings-%s.lua" % version)
    settings_file.write_text(settings, encoding="utf-8")
    return wine.pack(str(tmp_path / ("AcmeNotes_%s_setup.exe" % version)), str(settings_file),
                     os.path.join(TEMPLATES, "install.lua"), os.path.join(TEMPLATES, "uninstall.lua"),
                     payload=str(payload))


class Held:
    """A file of the prefix held open, sharing nothing, by a helper process."""

    def __init__(self, prefix, win_file):
        self.release_flag = prefix.host_path("C:\\test\\held.release")
        ready = prefix.host_path("C:\\test\\held.ready")
        os.makedirs(os.path.dirname(ready), exist_ok=True)
        self.proc = prefix.start(prefix.harness("hold_file"),
                                 [win_file, "none", "C:\\test\\held.ready", "C:\\test\\held.release"])
        wait_until(lambda: os.path.exists(ready), 60, what="hold_file to start", interval=0.05, alive=self.proc)

    def release(self):
        open(self.release_flag, "w").close()
        assert self.proc.wait(60) == 0


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


V1 = {"notes.txt": "v1\n", "templates/default.note": "v1 template\n", "help/intro.txt": "v1 help\n"}
V2 = {"notes.txt": "v2\n", "help/intro.txt": "v2 help\n"}


def temp_leftovers(prefix):
    """Files the uninstall's moves left in the user's temporary folder, with their sizes."""
    temp = prefix.temp_dir()
    return {n: os.path.getsize(os.path.join(temp, n)) for n in os.listdir(temp)
            if n.lower().startswith("del") and n.lower().endswith(".tmp")}


def test_upgrade_removes_the_dropped_files_and_the_uninstall_leaves_nothing(prefix, tmp_path):
    v1 = prefix.put(pack_version(tmp_path, "1.0.0.1", V1), "C:\\Users\\Public\\Downloads")
    v2 = prefix.put(pack_version(tmp_path, "1.0.0.2", V2), "C:\\Users\\Public\\Downloads")
    folder = prefix.host_path(FOLDER)
    assert run_silently(prefix, v1, ["/s"]) == 0
    assert read(os.path.join(folder, "templates", "default.note")) == "v1 template\n"
    with open(os.path.join(folder, "my notes.txt"), "w") as f:
        f.write("the user's own\n")

    # A v2 whose extraction stops (a file it replaces is in use) keeps all of v1.
    held = Held(prefix, FOLDER + "\\notes.txt")
    try:
        assert run_silently(prefix, v2, ["/s"]) == EXIT.kExitExtractionFailed
    finally:
        held.release()
    assert read(os.path.join(folder, "templates", "default.note")) == "v1 template\n"
    assert read(os.path.join(folder, "notes.txt")) == "v1\n"

    assert run_silently(prefix, v2, ["/s"]) == 0
    assert sorted(os.listdir(folder)) == ["Uninst.dar0", "Uninst.dar1", "Uninst.files", "Uninstall.exe", "help",
                                          "my notes.txt", "notes.txt"]
    assert read(os.path.join(folder, "help", "intro.txt")) == "v2 help\n"
    assert read(os.path.join(folder, "my notes.txt")) == "the user's own\n"
    assert reg_values(prefix, UNINST)["DisplayVersion"] == ("REG_SZ", "1.0.0.2")
    listed = [line for line in read(os.path.join(folder, "Uninst.files")).splitlines() if line]
    assert sorted(listed) == ["Uninstall.exe", "help\\intro.txt", "notes.txt"]

    before = temp_leftovers(prefix)
    prefix.start_traces()
    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == 0
    assert wait_for_trace_silently(prefix, "Uninstall finished: 0")
    # The folder with the user's file in it (docs: the uninstall removes the
    # whole folder), the parent folder and key the product made, its keys.
    assert not os.path.exists(folder)
    assert not os.path.exists(prefix.host_path(PARENT))
    assert os.path.isdir(prefix.host_path("C:\\Program Files"))
    for key in (UNINST, PRODUCT_KEY, "HKLM\\SOFTWARE\\Acme"):
        assert reg_values(prefix, key) is None, key
    assert reg_values(prefix, "HKLM\\SOFTWARE\\Microsoft") is not None
    # No empty reservation stays in %TEMP%; the running Uninstall.exe moved
    # there goes at the next restart.
    pending = prefix.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                               "PendingFileRenameOperations") or ""
    for name, size in temp_leftovers(prefix).items():
        if name in before:
            continue
        assert size > 0, name
        assert name in pending, name


def test_an_uninstall_that_cannot_remove_a_file_says_so(prefix, tmp_path):
    v1 = prefix.put(pack_version(tmp_path, "1.0.0.1", V1), "C:\\Users\\Public\\Downloads")
    assert run_silently(prefix, v1, ["/s"]) == 0
    # Another Acme product's folder beside it keeps the parent.
    os.makedirs(prefix.host_path(PARENT + "\\AcmeCalc"))
    held = Held(prefix, FOLDER + "\\templates\\default.note")
    before = temp_leftovers(prefix)
    try:
        prefix.start_traces()
        assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == EXIT.kUninstallIncomplete
        assert wait_for_trace_silently(prefix, "Uninstall finished: %d" % EXIT.kUninstallIncomplete)
    finally:
        held.release()
    log = day_log(prefix, "AcmeNotesUninstall") or ""
    assert "install folder %s remains:" % FOLDER in log
    assert "left: %s\\templates\\default.note (error 32" % FOLDER in log
    assert "notes.txt (" not in log  # what went is not listed
    # The name reserved for moving the held file aside went with the failed move.
    assert temp_leftovers(prefix) == before
    # The keys went all the same; the parent folder is not empty.
    assert reg_values(prefix, UNINST) is None
    assert reg_values(prefix, PRODUCT_KEY) is None
    assert os.path.isdir(prefix.host_path(PARENT + "\\AcmeCalc"))


def test_the_template_without_its_uninstall_key_never_becomes_an_installer(tmp_path):
    # Without global_uninst_sub_key the template's scripts would write the
    # uninstall entry into the root of HKLM: the packer refuses the settings.
    with open(os.path.join(TEMPLATES, "settings.lua"), encoding="utf-8") as f:
        text = "\n".join(l for l in f.read().splitlines() if not l.startswith("global_uninst_sub_key "))
    settings = tmp_path / "settings.lua"
    settings.write_text(text, encoding="utf-8")
    out = tmp_path / "AcmeNotes_setup.exe"
    try:
        wine.pack(str(out), str(settings), os.path.join(TEMPLATES, "install.lua"),
                  os.path.join(TEMPLATES, "uninstall.lua"))
        refused = None
    except RuntimeError as e:
        refused = str(e)
    assert refused and "global_uninst_sub_key" in refused and "install.lua" in refused, refused
    assert not out.exists()


# Fifteen folders of 28 characters: with the install folder, a file some 480
# characters deep, past what classic Windows paths reach.
DEEP_PARTS = ["folder-%d-of-a-long-path-xx" % (100 + i) for i in range(15)]


def test_a_path_past_max_path_installs_and_uninstalls_completely(prefix, tmp_path):
    payload = tmp_path / "payload"
    payload.mkdir()
    shutil.copyfile(os.path.join(PAYLOAD, "Uninstall.exe"), payload / "Uninstall.exe")
    (payload / "notes.txt").write_text("Acme Notes\n")
    deep = payload.joinpath(*DEEP_PARTS)
    deep.mkdir(parents=True)
    (deep / "deep.txt").write_text("deep\n")
    exe = wine.pack(str(tmp_path / "AcmeNotes_setup.exe"), os.path.join(TEMPLATES, "settings.lua"),
                    os.path.join(TEMPLATES, "install.lua"), os.path.join(TEMPLATES, "uninstall.lua"),
                    payload=str(payload))
    acme = prefix.put(exe, "C:\\Users\\Public\\Downloads")
    assert len(FOLDER + "\\" + "\\".join(DEEP_PARTS) + "\\deep.txt") > 450

    prefix.start_traces()
    assert run_silently(prefix, acme, ["/s"]) == 0
    folder = prefix.host_path(FOLDER)
    with open(os.path.join(folder, *DEEP_PARTS, "deep.txt")) as f:
        assert f.read() == "deep\n"

    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == 0
    assert wait_for_trace_silently(prefix, "Uninstall finished: 0")
    assert not os.path.exists(folder)
    assert reg_values(prefix, UNINST) is None


def test_settings_without_the_uninstall_key_write_nothing_into_the_hives_root(prefix, tmp_path):
    with open(os.path.join(TEMPLATES, "settings.lua"), encoding="utf-8") as f:
        # Assigned, so the packer lets it through, but nil when the scripts run.
        settings = "".join("global_uninst_sub_key = nil\n" if l.startswith("global_uninst_sub_key") else l for l in f)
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
    assert "AppPath" in (prefix.reg_query("HKLM\\SOFTWARE\\Acme\\AcmeNotes", "AppPath") or "")
    for name in ("DisplayName", "DisplayVersion", "Publisher", "InstallLocation", "UninstallString"):
        assert prefix.reg_query("HKLM", name) is None, name
    assert "Fun:Lua_RegAdd, Description: no key path under HKLM, the root itself is never opened!\r\n" in \
        prefix.xm_traces()
    assert "log:no uninstall entry written: global_uninst_sub_key is not set" in day_log(prefix, "AcmeNotesInstall")


# --- the English template product's window ---------------------------------------

TEMPLATE_SKIN = os.path.join(TEMPLATES, "skin")
SHOTS = os.path.join(wine.BUILD, "screenshots")
# The template's install, held in KetraSE_OnInstall until C:\test\go appears,
# so that the install view can be read.
HELD_INSTALL = WAIT_FOR_GO + r'''
local template_on_install = KetraSE_OnInstall
function KetraSE_OnInstall()
  local mark = io.open("C:\\test\\installing", "w")
  mark:close()
  wait_for_go()
  template_on_install()
end
'''


def has_cjk(text):
    return any(0x2E80 <= ord(c) <= 0x9FFF or 0xF900 <= ord(c) <= 0xFAFF or 0xFF00 <= ord(c) <= 0xFFEF
               for c in text)


def english_template(tmp_path):
    payload = tmp_path / "payload"
    payload.mkdir()
    shutil.copyfile(os.path.join(PAYLOAD, "Uninstall.exe"), payload / "Uninstall.exe")
    (payload / "notes.txt").write_text("Acme Notes\n")
    install = tmp_path / "install.lua"
    with open(os.path.join(TEMPLATES, "install.lua"), encoding="utf-8") as f:
        install.write_text(f.read() + HELD_INSTALL, encoding="utf-8")
    return wine.pack(str(tmp_path / "AcmeNotes_setup.exe"), os.path.join(TEMPLATES, "settings.lua"), str(install),
                     os.path.join(TEMPLATES, "uninstall.lua"), payload=str(payload), skin=TEMPLATE_SKIN)


def spoken(row):
    """What a screen reader says of a row of the tree: name, value, default action."""
    role, name, _, value, action, _ = row
    return name + value + action


def skin_rows(rows):
    """(role, name, value) of the window's children that the skin's texts make:
    the progress text is the host's, written at every tick."""
    return [(r, n, v) for r, n, _, v, _, _ in rows[1:] if not n.startswith(("安装中", "Installing"))]


def test_the_english_template_window_holds_no_chinese_text(prefix, tmp_path):
    from test_accessibility import act, tree
    exe = prefix.put(english_template(tmp_path), "C:\\Users\\Public\\Downloads")
    os.makedirs(prefix.host_path("C:\\test"), exist_ok=True)
    proc = prefix.start(exe)

    # First view: the skin's English texts; the folder box is filled in
    # although the skin has no LabelTitleComplete.
    first = tree(prefix)
    # The window itself (its title is the host's) and every child, read as a
    # screen reader does: names, default actions and values.
    assert not [row for row in first if has_cjk(spoken(row))], first
    rows = skin_rows(first)
    assert [(r, n) for r, n, _ in rows] == [
        ("statictext", "Acme Notes"), ("statictext", "Notes that keep up with you"), ("pushbutton", "Install now"),
        ("checkbutton", "I have read and accept the"), ("link", "Licence Agreement"), ("text", "Install folder"),
        ("pushbutton", "Browse"), ("pushbutton", "Minimise"), ("pushbutton", "Close")], rows
    assert dict((n, v) for _, n, v in rows)["Install folder"] == FOLDER
    assert not [row for row in rows if has_cjk("".join(row))], rows

    # The install view, held in the script's install hook.
    act(prefix, "Install now")
    wait_until(lambda: os.path.exists(prefix.host_path("C:\\test\\installing")), 60,
               what="the install hook", interval=0.2, alive=proc)
    installing = tree(prefix)
    assert not [row for row in installing if has_cjk(spoken(row))], installing
    rows = skin_rows(installing)
    assert ("progressbar", "Installation progress") in [(r, n) for r, n, _ in rows], rows
    assert ("statictext", "Acme Notes") in [(r, n) for r, n, _ in rows], rows
    assert not [row for row in rows if has_cjk("".join(row))], rows

    # The complete view: the skin's own (no QR codes), the caption buttons back.
    open(prefix.host_path("C:\\test\\go"), "w").close()
    rows = wait_until(lambda: (lambda rows: rows if ("pushbutton", "Start Acme Notes") in
                                             [(r, n) for r, n, _ in rows] else None)(skin_rows(tree(prefix))),
                      90, what="the complete view", interval=0.5, alive=proc)
    assert [(r, n) for r, n, _ in rows] == [
        ("statictext", "Acme Notes is ready"), ("statictext", "Everything is in place. Your notes are waiting."),
        ("pushbutton", "Start Acme Notes"), ("pushbutton", "Minimise"), ("pushbutton", "Close")], rows
    act(prefix, "Start Acme Notes")
    assert proc.wait(60) == 0
    assert os.path.isfile(os.path.join(prefix.host_path(FOLDER), "notes.txt"))


def test_the_english_template_boxes_and_uninstaller_speak_english(prefix, tmp_path):
    """The host's own boxes (invalid folder, too little space, the close
    question, a script's fatal error) and the uninstaller's confirmation."""
    from test_accessibility import tree
    from windowrun import click, control_rects, drive
    payload = tmp_path / "payload"
    payload.mkdir()
    shutil.copyfile(os.path.join(PAYLOAD, "Uninstall.exe"), payload / "Uninstall.exe")
    (payload / "notes.txt").write_text("Acme Notes\n")
    with open(os.path.join(TEMPLATES, "settings.lua"), encoding="utf-8") as f:
        settings = f.read()
    big = tmp_path / "settings-big.lua"
    big.write_text(settings + '\nglobal_need_disk_space = "9999999999999999999"\n', encoding="utf-8")
    exe = wine.pack(str(tmp_path / "AcmeNotes_big_setup.exe"), str(big), os.path.join(TEMPLATES, "install.lua"),
                    os.path.join(TEMPLATES, "uninstall.lua"), payload=str(payload), skin=TEMPLATE_SKIN)
    rects = control_rects(exe)
    exe = prefix.put(exe, "C:\\Users\\Public\\Downloads")
    proc = prefix.start(exe)
    tree(prefix)  # the window is up

    def box_after(name, button=wine.IDOK, text=None):
        if text is not None:
            assert drive(prefix, "type", text) == 0
        click(prefix, rects, name)
        box = prefix.answer_box(button, timeout=60)
        assert box is not None, name
        assert box["title"] and box["text"], box
        assert not has_cjk(box["title"] + box["text"]), box
        return box

    box_after("BtnInstall", text="relative\\folder")          # the folder is invalid
    box = box_after("BtnInstall", text="C:\\test\\new\\deep")  # too little space
    assert "MB" in box["text"], box
    box_after("BtnClose", wine.IDCANCEL)                       # the close question, answered Cancel
    assert proc.poll() is None
    box_after("BtnClose", wine.IDOK)
    assert proc.wait(60) == 0

    # A script error is fatal: its box is the host's, in English too.
    broken = tmp_path / "broken.lua"
    with open(os.path.join(TEMPLATES, "install.lua"), encoding="utf-8") as f:
        broken.write_text(f.read() + '\nfunction KetraSE_BeforeInit() error("broken on purpose") end\n',
                          encoding="utf-8")
    bad = prefix.put(wine.pack(str(tmp_path / "AcmeNotes_broken_setup.exe"), os.path.join(TEMPLATES, "settings.lua"),
                               str(broken), os.path.join(TEMPLATES, "uninstall.lua"), payload=str(payload),
                               skin=TEMPLATE_SKIN), "C:\\Users\\Public\\Downloads")
    proc = prefix.start(bad)
    box = prefix.answer_box(wine.IDOK, timeout=60)
    assert box is not None and "broken on purpose" in box["text"], box
    assert not has_cjk(box["title"]), box
    assert proc.wait(60) == EXIT.kExitScriptErrorCode

    # The uninstaller asks in the language the install used.
    good = prefix.put(wine.pack(str(tmp_path / "AcmeNotes_setup.exe"), os.path.join(TEMPLATES, "settings.lua"),
                                os.path.join(TEMPLATES, "install.lua"), os.path.join(TEMPLATES, "uninstall.lua"),
                                payload=str(payload), skin=TEMPLATE_SKIN), "C:\\Users\\Public\\Downloads")
    assert run_silently(prefix, good, ["/s"]) == 0
    uninstall = prefix.start(FOLDER + "\\Uninstall.exe")
    box = prefix.answer_box(wine.IDNO, timeout=60)
    assert box is not None and "Acme Notes" in box["text"], box
    assert not has_cjk(box["title"] + box["text"]), box
    assert uninstall.wait(60) == EXIT.kUninstallDeclined
    assert os.path.isdir(prefix.host_path(FOLDER))


def test_the_english_template_first_view_screenshot(tmp_path):
    from screens import Picture, near, shot_tool
    os.makedirs(SHOTS, exist_ok=True)
    out = os.path.join(SHOTS, "template-first-view-100.png")
    info = shot_tool.shoot(TEMPLATE_SKIN, out, scale=100, path_text=FOLDER, build_dir=wine.BUILD)
    shot = Picture(out)
    assert (shot.w, shot.h) == (548, 400)
    c = info["controls"]
    # The install button's blue face with white text on it.
    l, t, r, b = c["BtnInstall"]
    assert near(shot.px(l + 20, (t + b) // 2), (0x38, 0x78, 0xE6), 14), shot.px(l + 20, (t + b) // 2)
    whites = sum(1 for x in range(l + 60, r - 60) for y in range(t + 8, b - 8) if min(shot.px(x, y)) > 235)
    assert whites > 20, whites
    # The licence line's text is drawn: dark columns across its width.
    l, t, r, b = c["CheckLicence"]
    dark = [x for x in range(l + 19, r) if any(max(shot.px(x, y)) < 140 for y in range(t, b))]
    assert len(dark) > 40, (len(dark), r - l)
    # The product name in white on the band.
    band = [(x, y) for x in range(150, 400) for y in range(64, 98) if min(shot.px(x, y)) > 240]
    assert len(band) > 200, len(band)
