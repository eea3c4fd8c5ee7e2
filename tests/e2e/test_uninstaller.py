"""Uninstall.exe with small scripts of its own in place of Uninst.dar0 and
Uninst.dar1 (the engine also loads source chunks): it reruns from a copy in
%TEMP% (so its own file in the install folder can be deleted), calls the four
hooks in order with the install folder and the silent run's answers as
globals, and ends with its documented codes when a script file is missing."""
import os

import pytest

from sample_install import PAYLOAD, run_wait, wait_for_trace

FOLDER = "C:\\Apps\\Lumo Calendar"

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


def setup_folder(prefix, tmp_path, dar0=SETTINGS, dar1=HOOKS):
    prefix.put(os.path.join(PAYLOAD, "Uninstall.exe"), FOLDER)
    for name, text in (("Uninst.dar0", dar0), ("Uninst.dar1", dar1)):
        if text is not None:
            src = tmp_path / name
            src.write_text(text, encoding="utf-8")
            prefix.put(str(src), FOLDER)
    os.makedirs(prefix.host_path("C:\\test"), exist_ok=True)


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
    temp = prefix.temp_dir()
    copies = [d for d in os.listdir(temp) if d.startswith("LumoUninst")]
    assert len(copies) == 1 and os.path.exists(os.path.join(temp, copies[0], "Uninstall.exe"))
    pending = prefix.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                               "PendingFileRenameOperations") or ""
    assert copies[0] in pending


@pytest.mark.parametrize("missing, code", [("Uninst.dar0", 2), ("Uninst.dar1", 3)])
def test_missing_script_file(prefix, tmp_path, missing, code):
    setup_folder(prefix, tmp_path, **{"dar0" if missing == "Uninst.dar0" else "dar1": None})
    prefix.start_traces()
    assert run_wait(prefix, FOLDER + "\\Uninstall.exe", ["/S"]) == 0
    assert wait_for_trace(prefix, "Uninstall finished: %d" % code, timeout=120)
    assert hooks(prefix) == []
