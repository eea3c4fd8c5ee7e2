"""The language the host speaks, chosen by global_ui_language: an English
build of the sample skin (the window's title, its boxes, the fatal error box,
what a screen reader hears of the host's own texts hold no CJK character), the
user's UI language with "auto" (this Wine takes it from LC_ALL of its
processes), and an English install whose Uninstall.exe asks in English."""
import os
import re
import shutil

import pytest

import test_startup
import wine
from sample_install import PAYLOAD, reg_values, run_silently
from test_accessibility import tree
from test_install_window import SCRIPT, SETTINGS, UNINST_ENTRY, Run, _f32, rects  # noqa: F401 (a fixture)
from ketra_names import EXIT_CODES as EXIT, RESOURCES as RES

CJK = re.compile("[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")
PRODUCT = "Lumo Calendar"
NEED = 9999999999999999999
# The script tells what it reads of the setting.
LANG_SCRIPT = SCRIPT.replace('record("BeforeInit")', 'record("BeforeInit lang=" .. tostring(global_ui_language))')


def build(tmp_path, language, product=PRODUCT):
    s = tmp_path / "settings.lua"
    s.write_text(SETTINGS.replace('"露莫桌面日历"', '"%s"' % product) % {
        "explorer": "false", "complete": "true", "need": str(NEED), "app": "ketra_proc_helper.exe"} +
        'global_ui_language = "%s"\n' % language, encoding="utf-8")
    i = tmp_path / "install.lua"
    i.write_text(LANG_SCRIPT % {"wait": ""}, encoding="utf-8")
    return wine.pack(str(tmp_path / "setup.exe"), str(s), str(i), skin=os.path.join(wine.ROOT, "skin"))


def box_texts(box):
    return box["title"], box["text"]


def test_an_english_window_its_boxes_and_what_a_reader_hears(prefix, rects, tmp_path):
    exe = prefix.put(build(tmp_path, "en-US"))
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit lang=en-US")

    rows = tree(prefix)
    assert rows[0][:2] == ("client", PRODUCT + " Setup")
    names = {n for _, n, *_ in rows[1:]}
    # The names the window gives controls the skin leaves unnamed.
    assert "Install folder" in names and "安装位置" not in names, rows
    actions = {a for *_, a, _ in rows[1:] if a}
    assert actions and actions <= {"Press", "Jump", "Check", "Uncheck"}, actions

    run.type("relative\\folder")
    run.click("BtnInstall")
    assert box_texts(run.box()) == ("Error", "The install folder is not valid. Please choose another one.")
    run.type("C:\\test\\new\\deep")
    run.click("BtnInstall")
    assert box_texts(run.box()) == (
        "Notice", "There is not enough free disk space. Setup needs %0.2f MB to complete the installation."
        % (_f32(NEED) / 1024 / 1024))
    run.click("BtnClose")
    assert box_texts(run.box(wine.IDOK)) == ("Confirm", "Are you sure you want to quit Setup?")
    assert run.wait_exit() == 0


def test_the_fatal_error_box_in_english(prefix, tmp_path):
    exe = prefix.put(test_startup.build(tmp_path, settings=test_startup.SETTINGS + 'global_ui_language = "en-US"\n',
                                        before_init='error("broken hook")'))
    proc = prefix.start(exe, ["/InstallSlience", "true"])
    box = prefix.answer_box(wine.IDOK)
    assert box is not None and box["title"] == ":-( Sorry, an error occurred while running the script"
    lines = box["text"].replace("\r\n", "\n").split("\n")
    assert "broken hook" in lines[0]
    assert lines[-1] == "Please report the error above to us so that we can improve the product."
    assert not CJK.search(box["title"] + box["text"]), box
    assert proc.wait(timeout=120) == EXIT.kExitScriptErrorCode


# The prefix's UI language: this Wine's GetUserPreferredUILanguages follows
# LC_ALL of the Wine processes (LANG alone, LC_MESSAGES and the registry's
# PreferredUILanguages or LocaleName do not change it here).
@pytest.mark.parametrize("locale, user, chosen, title, close", [
    ("zh_TW.UTF-8", "zh-TW", "zh-TW", "露莫桌面日历安裝", ("提醒", "您確定要結束安裝程式？")),
    ("zh_HK.UTF-8", "zh-HK", "zh-TW", "露莫桌面日历安裝", ("提醒", "您確定要結束安裝程式？")),
    ("fr_FR.UTF-8", "fr-FR", "en-US", "露莫桌面日历 Setup", ("Confirm", "Are you sure you want to quit Setup?")),
], ids=["zh-TW", "zh-HK", "fr-FR"])
def test_auto_follows_the_users_ui_language(prefix, rects, tmp_path, locale, user, chosen, title, close):
    prefix.env["LC_ALL"] = locale
    exe = prefix.put(build(tmp_path, "auto", product="露莫桌面日历"))
    prefix.start_traces()
    run = Run(prefix, rects, exe)
    run.wait_hook("BeforeInit lang=" + chosen)
    assert "UI language %s (setting 'auto', user's first '%s')\r\n" % (chosen, user) in prefix.xm_traces()
    assert tree(prefix)[0][:2] == ("client", title)
    run.click("BtnClose")
    assert box_texts(run.box(wine.IDOK)) == close
    assert run.wait_exit() == 0


def test_an_english_install_is_uninstalled_in_english(prefix, tmp_path):
    templates = os.path.join(wine.ROOT, "templates")
    payload = tmp_path / "payload"
    payload.mkdir()
    shutil.copyfile(os.path.join(PAYLOAD, "Uninstall.exe"), payload / "Uninstall.exe")
    settings = tmp_path / "settings.lua"
    with open(os.path.join(templates, "settings.lua"), encoding="utf-8") as f:
        settings.write_text(f.read() + '\nglobal_ui_language = "en-US"\n', encoding="utf-8")
    exe = wine.pack(str(tmp_path / "AcmeNotes_setup.exe"), str(settings), os.path.join(templates, "install.lua"),
                    os.path.join(templates, "uninstall.lua"), payload=str(payload))
    assert run_silently(prefix, prefix.put(exe), ["/s"]) == 0
    entry = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\AcmeNotes"
    assert reg_values(prefix, entry)[RES.kUninstallUiLanguageValue] == ("REG_SZ", "en-US")

    p = prefix.start("C:\\Program Files\\Acme\\AcmeNotes\\Uninstall.exe")
    box = prefix.answer_box(7)  # IDNO
    assert box and box_texts(box) == (
        "Acme Notes - Uninstall", "Are you sure you want to completely remove Acme Notes and all of its components?")
    assert p.wait(timeout=120) == EXIT.kUninstallDeclined
