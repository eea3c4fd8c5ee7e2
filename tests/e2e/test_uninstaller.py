"""Uninstall.exe with small scripts of its own in place of Uninst.dar0 and
Uninst.dar1 (the engine also loads source chunks): it reruns from a copy in a
private folder under the system's temporary folder (so its own file in the
install folder can be deleted), takes the install folder from the HKLM
uninstall entry only, calls the four hooks in order with the install folder
and the silent run's answers as globals, and ends with its documented codes
when a script file or the uninstall entry is missing."""
import os

import pytest

from sample_install import PAYLOAD, run_wait, wait_for_trace

FOLDER = "C:\\Apps\\Lumo Calendar"
ENTRY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KetraUninstallerTest"

SETTINGS = 'global_product_name = "露莫桌面日历（原露莫ToDo）"\n'

HOOKS = r'''
local function record(s)
  local f = assert(io.open("C:\\test\\hooks.txt", "a"))
  f:write(s, "\n")
  f:close()
end
function KetraSE_BeforeInit()
  record("BeforeInit path=" .. tostring(global_install_path) .. " product=" .. tostring(global_product_name))
end
function KetraSE_OnUninstall()
  record("OnUninstall removed=" .. tostring(os.remove(global_install_path .. "\\Uninstall.exe")))
end
function KetraSE_FeedBack()
  record(string.format("FeedBack reason=%s suggest=%s contact=%s clear=%s", tostring(ReasonID),
                       tostring(tbSuggest), tostring(tbContact), tostring(ClearUserData)))
end
function KetraSE_AfterUnintall() record("AfterUnintall") end
'''


def setup_folder(prefix, tmp_path, dar0=SETTINGS, dar1=HOOKS, folder=FOLDER, registered=True):
    prefix.put(os.path.join(PAYLOAD, "Uninstall.exe"), folder)
    for name, text in (("Uninst.dar0", dar0), ("Uninst.dar1", dar1)):
        if text is not None:
            src = tmp_path / name
            src.write_text(text, encoding="utf-8")
            prefix.put(str(src), folder)
    os.makedirs(prefix.host_path("C:\\test"), exist_ok=True)
    if registered:
        prefix.reg_add(ENTRY, "InstallLocation", folder)


def private_copies(prefix):
    """The uninstaller's private folders (Wine has no GetTempPath2W: %SystemRoot%\\Temp)."""
    temp = prefix.host_path("C:\\windows\\temp")
    return [os.path.join(temp, d) for d in os.listdir(temp)
            if d.startswith("ketra-") and os.path.exists(os.path.join(temp, d, "Uninstall.exe"))]


def hooks(prefix):
    path = prefix.host_path("C:\\test\\hooks.txt")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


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
    assert hooks(prefix) == [
        "BeforeInit path=%s product=露莫桌面日历（原露莫ToDo）" % FOLDER,
        "OnUninstall removed=true",  # the running copy is elsewhere
        feedback,
        "AfterUnintall"]
    copies = private_copies(prefix)
    assert len(copies) == 1
    pending = prefix.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                               "PendingFileRenameOperations") or ""
    assert os.path.basename(copies[0]) in pending


@pytest.mark.parametrize("missing, code", [("Uninst.dar0", 2), ("Uninst.dar1", 3)])
def test_missing_script_file(prefix, tmp_path, missing, code):
    setup_folder(prefix, tmp_path, **{"dar0" if missing == "Uninst.dar0" else "dar1": None})
    prefix.start_traces()
    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == 0
    assert wait_for_trace(prefix, "Uninstall finished: %d" % code, timeout=120)
    assert hooks(prefix) == []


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
    assert hooks(prefix)[0] == "BeforeInit path=%s product=露莫桌面日历（原露莫ToDo）" % FOLDER


def test_without_an_uninstall_entry_nothing_runs(prefix, tmp_path):
    setup_folder(prefix, tmp_path, registered=False)
    prefix.start_traces()
    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == 4
    assert wait_for_trace(prefix, "Uninstall finished: 4", timeout=120)
    assert hooks(prefix) == []
    assert private_copies(prefix) == []
