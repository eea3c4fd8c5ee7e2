"""Runs with no interactive desktop: the installer started in a window station
no one sees (as a service or a SYSTEM deployment starts it). No box waits for a
person: each is written to the day's log and the trace with its caption and
text and answered by its default button, and the run ends with its documented
exit code. With the visible desktop the same runs still show their boxes."""
import datetime
import os
import re
import time

import pytest

import scriptrun
import wine
from waiting import wait_until
from sample_install import UNINST, build_installer, damaged_payload, reg_values, wait_for_trace
from scriptrun import install, results
from hookrecord import recorded_hooks
from test_uninstaller import FOLDER, HOOKS, SETTINGS as UNINSTALL_SETTINGS, record_digests, setup_folder
from ketra_names import EXIT_CODES as EXIT

HELD = "C:\\test\\locked.txt"
UNATTENDED = "Message box not shown (no interactive desktop), answered "

# name: script body, the box it shows (caption, text, buttons), then for the run
# with no one there: the answer given, the exit code and what the script recorded;
# for the run with a person: the button pressed, the exit code and the record.
BROKEN_BODY = 'local function inner() error("broken on purpose") end inner()'
# The chunk and the line of the .lua text that raised it, ahead of the message.
BROKEN_AT = "INSTSCRIPT.LUAC:%d: " % ((scriptrun.PRELUDE % BROKEN_BODY).split("\n").index(BROKEN_BODY) + 1)
CASES = {
    "script_error": dict(
        body=BROKEN_BODY,
        caption=":-( 杯具，脚本执行时发生错误", text_start=BROKEN_AT + "broken on purpose\n      <call stack>\n",
        text_ascii=BROKEN_AT + "broken on purpose\n      <call stack>\n-> | error() ",
        buttons=[wine.IDOK],
        unattended=("OK", 4, []),
        person=(wine.IDOK, 4, [])),
    "msgbox": dict(
        body='put("answer", Lua_MsgBox("Disk space is low", "Acme notice", 4 + 32 + 256))',
        caption="Acme notice", text_start="Disk space is low", text_ascii="Disk space is low",
        buttons=[wine.IDYES, wine.IDNO],
        unattended=("No", 0, [["answer", "7"]]),  # Yes/No with the second button as default
        person=(wine.IDYES, 0, [["answer", "6"]])),
    "held_file": dict(
        body='put("delete", Lua_DeleteFile("%SystemDrive%\\\\test\\\\locked.txt"))',
        caption="提示", text_start="无法删除\"%s\"，可能是被占用" % HELD, text_ascii='"%s"' % HELD,
        buttons=[wine.IDABORT, wine.IDRETRY, wine.IDIGNORE],
        unattended=("Abort", 8, []),  # an Abort no one chose is not a success
        person=(wine.IDABORT, 0, [])),  # a person's Abort is a choice
}


def day_log(prefix, base="LumoDesktopCalendarInstall"):
    today = datetime.date.today()
    path = os.path.join(prefix.temp_dir(), "%s_%04d-%02d-%02d.log" % (base, today.year, today.month, today.day))
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def start_holder(prefix):
    ready = prefix.host_path("C:\\test\\hold.ready")
    holder = prefix.start(prefix.harness("hold_file"), [HELD, "readwrite", "C:\\test\\hold.ready"])
    wait_until(lambda: os.path.exists(ready), 60, what="hold_file to start", interval=0.05, alive=holder)
    return holder


@pytest.mark.parametrize("name", sorted(CASES))
def test_no_box_waits_without_an_interactive_desktop(prefix, tmp_path, name):
    case = CASES[name]
    exe = install(prefix, tmp_path, case["body"])
    if name == "held_file":
        start_holder(prefix)
    prefix.start_traces()
    answer, code, record = case["unattended"]
    started = time.time()
    run = prefix.start(prefix.harness("no_desktop_run"), ["60000", exe, "/InstallSlience", "true"])
    rc = run.wait(180)
    with open(run.output_path, "rb") as f:
        output = f.read().decode("utf-8", "replace")
    assert rc == code, output  # "timeout" (258): still waiting after 60 s
    assert time.time() - started < 60
    assert results(prefix) == record

    # The day's log holds the whole box: caption, text and the answer.
    log = day_log(prefix)
    m = re.search(r"\[message_box\.cpp ShowMessageBox: \d+\] log:" + re.escape(UNATTENDED + answer)
                  + r': caption "(.*?)", text "(.*)', log, re.S)
    assert m, log
    # (The log and the trace carry the text in the ANSI code page, where the
    # Chinese of a caption or text may not survive: their ASCII parts are compared.)
    if case["caption"].isascii():
        assert m.group(1) == case["caption"]
    assert case["text_ascii"] in m.group(2)
    # So does the trace (cut at its 1020 units).
    line = [t for t in prefix.xm_traces() if t.startswith(UNATTENDED)]
    assert len(line) == 1
    assert line[0].startswith(UNATTENDED + answer + ': caption "')
    assert case["text_ascii"] in line[0].split('text "', 1)[1]
    if name == "held_file":
        assert os.path.exists(prefix.host_path(HELD))


@pytest.mark.parametrize("name", sorted(CASES))
def test_the_box_is_still_shown_on_the_visible_desktop(prefix, tmp_path, name):
    case = CASES[name]
    exe = install(prefix, tmp_path, case["body"])
    if name == "held_file":
        start_holder(prefix)
    prefix.start_traces()
    button, code, record = case["person"]
    proc = prefix.start(exe, ["/InstallSlience", "true"])
    box = prefix.answer_box(button)
    assert box is not None, "no box shown"
    assert box["title"] == case["caption"]
    assert box["text"].replace("\r\n", "\n").startswith(case["text_start"])
    assert [b[0] for b in box["buttons"]] == case["buttons"]
    assert proc.wait(60) == code
    assert results(prefix) == record
    assert not [t for t in prefix.xm_traces() if t.startswith(UNATTENDED)]
    assert UNATTENDED not in day_log(prefix)


def test_uninstaller_without_a_desktop_asks_no_one(prefix, tmp_path):
    """Uninstall.exe started without /S where no one can see it (as a deployment
    tool runs the UninstallString): its confirmation is answered Yes, the
    feedback dialog is skipped, its closing box is logged, and it ends."""
    setup_folder(prefix, tmp_path)
    prefix.start_traces()
    run = prefix.start(prefix.harness("no_desktop_run"), ["60000", FOLDER + "\\Uninstall.exe"])
    assert run.wait(180) == 0
    assert wait_for_trace(prefix, "Uninstall finished: 0", timeout=60)
    ran = recorded_hooks(prefix)
    assert [h.split(" ", 1)[0] for h in ran] == ["BeforeInit", "OnUninstall", "FeedBack", "AfterUnintall"]
    assert ran[2] == "FeedBack reason=nil suggest=nil contact=nil clear=false"  # no dialog, no answers
    boxes = [t for t in prefix.xm_traces() if t.startswith(UNATTENDED)]
    assert [b[len(UNATTENDED):].split(":", 1)[0] for b in boxes] == ["Yes", "OK"]
    assert "Feedback dialog not shown (no interactive desktop)\r\n" in prefix.xm_traces()


def test_sample_installer_with_a_damaged_payload_ends_without_a_desktop(prefix, tmp_path):
    """The product's own install script, deployed as SYSTEM would: its extraction
    failure box is logged and answered OK, and the run ends with 11 at once."""
    archive = damaged_payload(tmp_path)
    exe = prefix.put(build_installer(tmp_path, payload=str(archive)), "C:\\Users\\Public\\Downloads")
    prefix.start_traces()
    run = prefix.start(prefix.harness("no_desktop_run"), ["60000", exe, "/s"])
    assert run.wait(180) == EXIT.kExitExtractionFailed
    boxes = [t for t in prefix.xm_traces() if t.startswith(UNATTENDED)]
    assert len(boxes) == 1 and boxes[0].startswith(UNATTENDED + 'OK: caption "')
    assert UNATTENDED + "OK: caption" in day_log(prefix)
    assert reg_values(prefix, "HKLM\\" + UNINST) is None


def line_of(text, marker):
    """The 1-based line of text that holds marker."""
    return [i for i, l in enumerate(text.split("\n"), 1) if marker in l][0]


def packed_chunk(tmp_path, text, name):
    src = tmp_path / (name + ".lua")
    src.write_text(text, encoding="utf-8")
    return wine.packed_chunk(src, name)


# (The packer reads the settings itself: they break only where the installer runs them.)
BROKEN_SETTINGS = scriptrun.SETTINGS + ('local missing = nil\n'
                                        'if Lua_GetTempPath then global_x = missing.field end  -- settings break\n')
BROKEN_HOOKS = HOOKS.replace('record("AfterUnintall")', 'error("uninstall broke")')


def broken_settings(prefix, tmp_path):
    exe = prefix.put(wine.pack(str(tmp_path / "setup.exe"), *scriptrun_sources(tmp_path, BROKEN_SETTINGS, "")))
    return (exe, ["/InstallSlience", "true"], "LumoDesktopCalendarInstall", "GLOBAL_VAR.LUAC",
            "GLOBAL_VAR.LUAC", line_of(BROKEN_SETTINGS, "settings break"), "attempt to index")


def broken_install(prefix, tmp_path):
    exe = install(prefix, tmp_path, BROKEN_BODY)
    return (exe, ["/InstallSlience", "true"], "LumoDesktopCalendarInstall", "INSTSCRIPT.LUAC", "INSTSCRIPT.LUAC",
            line_of(scriptrun.PRELUDE % BROKEN_BODY, BROKEN_BODY), "broken on purpose")


def broken_uninstall(prefix, tmp_path):
    setup_folder(prefix, tmp_path)
    with open(prefix.host_path(FOLDER + "\\Uninst.dar0"), "wb") as f:
        f.write(packed_chunk(tmp_path, UNINSTALL_SETTINGS, "GLOBAL_VAR.LUAC"))
    with open(prefix.host_path(FOLDER + "\\Uninst.dar1"), "wb") as f:
        f.write(packed_chunk(tmp_path, BROKEN_HOOKS, "UNINSTSCRIPT.LUAC"))
    record_digests(prefix)
    return (FOLDER + "\\Uninstall.exe", ["/S"], "LumoDesktopCalendarUninstall", "Uninst.dar1", "UNINSTSCRIPT.LUAC",
            line_of(BROKEN_HOOKS, "uninstall broke"), "uninstall broke")


def scriptrun_sources(tmp_path, settings, body):
    s = tmp_path / "settings.lua"
    s.write_text(settings, encoding="utf-8")
    i = tmp_path / "install.lua"
    i.write_text(scriptrun.PRELUDE % body, encoding="utf-8")
    return str(s), str(i)


@pytest.mark.parametrize("make", [broken_settings, broken_install, broken_uninstall],
                         ids=["settings", "install", "uninstall"])
def test_a_script_error_no_one_sees_is_logged_with_its_chunk_and_line(prefix, tmp_path, make):
    """The fatal script error of a silent run where no box can be read: the
    day's log and the trace hold its text, the chunk and the .lua line."""
    exe, args, log_base, loaded_as, chunk, line, message = make(prefix, tmp_path)
    prefix.start_traces()
    run = prefix.start(prefix.harness("no_desktop_run"), ["60000", exe] + args)
    assert run.wait(180) == EXIT.kExitScriptErrorCode
    log = day_log(prefix, log_base)
    head = "Fatal script error at %s:%d, exit code %d:" % (loaded_as, line, EXIT.kExitScriptErrorCode)
    m = re.search(r"\[host_stop\.h RecordFatalScriptError: \d+\] log:" + re.escape(head) + r"\r?\n(.*?)\r?\n", log)
    assert m, log
    # The box's first line: Lua's own position, the chunk as its bytes name it.
    assert m.group(1).startswith("%s:%d: %s" % (chunk, line, message)), log
    # The trace holds the same, line by line.
    xm = prefix.xm_traces()
    assert head + "\r\n" in xm
    assert any(t.startswith("%s:%d: %s" % (chunk, line, message)) for t in xm), xm
    assert "      <call stack>\r\n" in xm
