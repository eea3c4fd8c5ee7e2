"""Uninstall.exe with small scripts of its own in place of Uninst.dar0 and
Uninst.dar1 (the engine also loads source chunks): it reruns from a copy in a
private folder under the system's temporary folder (its own file in the
install folder, held by the waiting first process, can be moved aside), takes
the install folder from the HKLM uninstall entry only, calls the four hooks in
order with the install folder and the silent run's answers as globals, and
ends with the copy's code, or its own when there is no copy to run. It runs
Uninst.dar0 and Uninst.dar1 only when their SHA-256 is the one the HKLM entry
records (the installer writes it there after the install script's OnInstall).
"""
import hashlib
import os
import shutil

import pytest

from sample_install import PAYLOAD, run_wait, wait_for_trace
from hookrecord import record_function, recorded_hooks
from ketra_names import EXIT_CODES as EXIT, RESOURCES

FOLDER = "C:\\Apps\\Lumo Calendar"
ENTRY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KetraUninstallerTest"

SETTINGS = 'global_product_name = "露莫桌面日历（原露莫ToDo）"\n'

HOOKS = record_function() + r'''
function KetraSE_BeforeInit()
  record("BeforeInit path=" .. tostring(global_install_path) .. " product=" .. tostring(global_product_name))
end
function KetraSE_OnUninstall()
  local original = global_install_path .. "\\Uninstall.exe"
  record("OnUninstall copy=" .. tostring(Lua_GetModuleFileName() ~= original) ..
         " moved=" .. tostring(os.rename(original, "C:\\test\\moved.exe")))
  -- Gone, as an uninstall ends with code 0 only then.
  Lua_RegDel("HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KetraUninstallerTest")
  Lua_DelFileRecursive(global_install_path)
end
function KetraSE_FeedBack()
  record(string.format("FeedBack reason=%s suggest=%s contact=%s clear=%s", tostring(ReasonID),
                       tostring(tbSuggest), tostring(tbContact), tostring(ClearUserData)))
end
function KetraSE_AfterUnintall() record("AfterUnintall") end
'''


DIGEST_VALUES = {RESOURCES.kUninstallSettingsFile: RESOURCES.kUninstallSettingsDigestValue,
                 RESOURCES.kUninstallScriptFile: RESOURCES.kUninstallScriptDigestValue}


def setup_folder(prefix, tmp_path, dar0=SETTINGS, dar1=HOOKS, folder=FOLDER, registered=True):
    prefix.put(os.path.join(PAYLOAD, "Uninstall.exe"), folder)
    digests = {}
    for name, text in (("Uninst.dar0", dar0), ("Uninst.dar1", dar1)):
        if text is not None:
            src = tmp_path / name
            src.write_text(text, encoding="utf-8")
            prefix.put(str(src), folder)
            digests[name] = hashlib.sha256(src.read_bytes()).hexdigest()
    os.makedirs(prefix.host_path("C:\\test"), exist_ok=True)
    if registered:
        prefix.reg_add(ENTRY, "InstallLocation", folder)
        for name, digest in digests.items():
            prefix.reg_add(ENTRY, DIGEST_VALUES[name], digest)


def record_digests(prefix, folder=FOLDER):
    """Records the SHA-256 of the folder's Uninst.dar0/1 in the entry, as the install does."""
    for name, value in DIGEST_VALUES.items():
        with open(prefix.host_path(folder + "\\" + name), "rb") as f:
            prefix.reg_add(ENTRY, value, hashlib.sha256(f.read()).hexdigest())


def private_copies(prefix):
    """The uninstaller's private folders (Wine has no GetTempPath2W: %SystemRoot%\\Temp)."""
    temp = prefix.host_path("C:\\windows\\temp")
    return [os.path.join(temp, d) for d in os.listdir(temp)
            if d.startswith("ketra-") and os.path.exists(os.path.join(temp, d, "Uninstall.exe"))]


@pytest.mark.parametrize("args, feedback", [
    ([], "FeedBack reason=nil suggest=nil contact=nil clear=false"),
    (["/ReasonID=1,3", "/Suggest=x y", "/Contact=q@example.invalid", "/ClearUserData"],
     "FeedBack reason=1,3 suggest=x y contact=q@example.invalid clear=true"),
])
def test_hooks_in_order_from_a_copy(prefix, tmp_path, args, feedback):
    setup_folder(prefix, tmp_path)
    prefix.start_traces()
    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"] + args) == 0
    assert wait_for_trace(prefix, "Uninstall finished: 0", timeout=120)
    # The copy runs elsewhere; the first process, waiting, is moved aside.
    assert recorded_hooks(prefix) == [
        "BeforeInit path=%s product=露莫桌面日历（原露莫ToDo）" % FOLDER,
        "OnUninstall copy=true moved=true",
        feedback,
        "AfterUnintall"]
    copies = private_copies(prefix)
    assert len(copies) == 1
    pending = prefix.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                               "PendingFileRenameOperations") or ""
    assert os.path.basename(copies[0]) in pending


@pytest.mark.parametrize("scripts, code", [
    ({"dar0": None}, EXIT.kUninstallSettingsChunk),
    ({"dar1": None}, EXIT.kUninstallChunk),
    ({"dar1": "this is not Lua"}, EXIT.kUninstallChunk),
    # A script error the script does not catch: the engine's code, after its box.
    ({"dar1": HOOKS.replace('record("AfterUnintall")', 'error("late")')}, EXIT.kExitScriptErrorCode),
])
def test_the_copys_failure_is_the_exit_code(prefix, tmp_path, scripts, code):
    setup_folder(prefix, tmp_path, **scripts)
    prefix.start_traces()
    p = prefix.start(FOLDER + "\\Uninstall.exe", ["/S"])
    if code == 4:
        box = prefix.answer_box(1)
        assert box and "late" in box["text"]
    assert p.wait(timeout=300) == code
    traces = prefix.xm_traces()
    assert "uninstaller: the copy ended with %d\r\n" % code in traces
    assert any("Uninstall finished: %d" % code in t for t in traces)
    assert len(recorded_hooks(prefix)) == (3 if code == 4 else 0)


def test_no_private_folder_no_uninstall(prefix, tmp_path):
    # The system's temporary folder (Wine: %SystemRoot%\Temp) is a file: no
    # private folder, and the uninstall never runs in place.
    setup_folder(prefix, tmp_path)
    temp = prefix.host_path("C:\\windows\\temp")
    shutil.rmtree(temp)
    with open(temp, "w") as f:
        f.write("not a folder")
    prefix.start_traces()
    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == EXIT.kUninstallCopyNotStarted
    assert wait_for_trace(prefix, "Uninstall finished: 6", timeout=60)
    assert recorded_hooks(prefix) == []
    assert os.path.exists(prefix.host_path(FOLDER + "\\Uninstall.exe"))


def test_folder_comes_from_the_uninstall_entry_only(prefix, tmp_path):
    # Scripts in a user-writable folder, named on the copy's command line.
    evil = "C:\\users\\Public\\evil"
    setup_folder(prefix, tmp_path)
    setup_folder(prefix, tmp_path, dar0='error("settings from the wrong folder")', folder=evil, registered=False)
    prefix.start_traces()
    entry = ENTRY.rsplit("\\", 1)[1]
    assert run_wait(prefix, evil + "\\Uninstall.exe", ["/S", "/_key=" + entry, "/_from=" + evil]) == 0
    assert wait_for_trace(prefix, "Uninstall finished: 0", timeout=120)
    ignored = "uninstaller: folder %s of the command line ignored, HKLM records %s" % (evil, FOLDER)
    assert any(ignored in t for t in prefix.xm_traces())
    assert recorded_hooks(prefix)[0] == "BeforeInit path=%s product=露莫桌面日历（原露莫ToDo）" % FOLDER


def test_without_an_uninstall_entry_nothing_runs(prefix, tmp_path):
    setup_folder(prefix, tmp_path, registered=False)
    prefix.start_traces()
    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == EXIT.kUninstallNoInstallRecord
    assert wait_for_trace(prefix, "Uninstall finished: 5", timeout=120)
    assert recorded_hooks(prefix) == []
    assert private_copies(prefix) == []


@pytest.mark.parametrize("name, change", [
    ("Uninst.dar0", "tampered"),
    ("Uninst.dar1", "tampered"),
    ("Uninst.dar1", "not recorded"),
])
def test_scripts_not_as_recorded_are_not_run(prefix, tmp_path, name, change):
    setup_folder(prefix, tmp_path)
    path = prefix.host_path(FOLDER + "\\" + name)
    if change == "tampered":
        # Still a working script: only its digest tells it from the original.
        with open(path, "a", encoding="utf-8") as f:
            f.write("\nplanted = true\n")
    else:
        prefix.start("reg", ["delete", ENTRY, "/v", DIGEST_VALUES[name], "/f"]).wait(timeout=120)
    prefix.start_traces()
    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == EXIT.kUninstallScriptNotRecorded
    code = EXIT.kUninstallScriptNotRecorded
    assert wait_for_trace(prefix, "Uninstall finished: %d" % code, timeout=120)
    refused = "uninstaller: %s\\%s is not what the install recorded, not run\r\n" % (FOLDER, name)
    assert refused in prefix.xm_traces()
    assert recorded_hooks(prefix) == []
    # Nothing was uninstalled: the entry and the folder stay.
    assert FOLDER in (prefix.reg_query(ENTRY, "InstallLocation") or "")
    assert os.path.exists(prefix.host_path(FOLDER + "\\Uninstall.exe"))


# The language the install recorded beside the digests; a value that is not
# one of the host's tags, or none, gives the default.
@pytest.mark.parametrize("recorded, lang, confirm", [
    ("zh-TW", "zh-TW", ("露莫桌面日历（原露莫ToDo） - 解除安裝", "確定要完全移除 露莫桌面日历（原露莫ToDo） 及其所有元件嗎？")),
    ("en-US", "en-US", ("露莫桌面日历（原露莫ToDo） - Uninstall",
                        "Are you sure you want to completely remove 露莫桌面日历（原露莫ToDo） and all of its components?")),
    ("en-us", "zh-CN", ("露莫桌面日历（原露莫ToDo） - 卸载", "确定要完全移除 露莫桌面日历（原露莫ToDo） 及其所有组件吗？")),
    (None, "zh-CN", ("露莫桌面日历（原露莫ToDo） - 卸载", "确定要完全移除 露莫桌面日历（原露莫ToDo） 及其所有组件吗？")),
], ids=["zh-TW", "en-US", "not a host tag", "none"])
def test_the_recorded_language_is_spoken_and_given_to_the_scripts(prefix, tmp_path, recorded, lang, confirm):
    # The settings chunk asks for another language: the recorded one wins.
    setup_folder(prefix, tmp_path, dar0=SETTINGS + 'global_ui_language = "auto"\n',
                 dar1=HOOKS.replace('" product=" .. tostring(global_product_name)',
                                    '" lang=" .. tostring(global_ui_language)'))
    if recorded is not None:
        prefix.reg_add(ENTRY, RESOURCES.kUninstallUiLanguageValue, recorded)
    p = prefix.start(FOLDER + "\\Uninstall.exe")
    box = prefix.answer_box(7)  # IDNO
    assert box and (box["title"], box["text"]) == confirm
    assert p.wait(timeout=120) == EXIT.kUninstallDeclined
    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == 0
    assert recorded_hooks(prefix)[0] == "BeforeInit path=%s lang=%s" % (FOLDER, lang)
