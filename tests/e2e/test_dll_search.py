"""A DLL loaded by its path finds the DLLs it imports in its own folder, and only there.

dep_user.dll imports dep_core.dll. C:\\app holds both; C:\\lonely holds
dep_user.dll alone, and a planted dep_core.dll (answering 666 and recording
its loading) lies beside the installer. Each case runs in an installer process
of its own, so that no dep_core.dll is loaded before the case's own load.
"""
import os

import scriptrun
import wine

PAIR = os.path.join(wine.BUILD, "dep_pair")

BODY = r'''
local case, path = os.getenv("KETRA_CASE"), os.getenv("KETRA_DLL")
if case == "DllManager" then
  local m, err = DllManager.Load(path)
  if m then put((m:Get("UserValue", "int")())) else put(m, err) end
elseif case == "GLibTab" then
  local m = GLibTab[path]
  if m then put((m:Get("UserValue", "int")())) else put(m, rawget(GLibTab, path)) end
elseif case == "Lua_RegSvr32" then
  put(Lua_RegSvr32(path, true))
end
'''

# (operation, path as the script gives it, what the script reports)
CASES = [
    ("DllManager", "C:\\app\\dep_user.dll", ["43"]),
    ("GLibTab", "C:\\app\\dep_user.dll", ["43"]),
    ("DllManager", "..\\app\\dep_user.dll", ["43"]),  # relative, from C:\test
    ("Lua_RegSvr32", "C:\\app\\dep_user.dll", ["true"]),
    ("DllManager", "C:\\lonely\\dep_user.dll", ["nil", "126"]),
    ("GLibTab", "C:\\lonely\\dep_user.dll", ["nil", "nil"]),
    ("Lua_RegSvr32", "C:\\lonely\\dep_user.dll", ["false"]),
]


def test_imports_come_from_the_dll_folder_and_never_from_beside_the_installer(prefix, tmp_path):
    exe = scriptrun.install(prefix, tmp_path, BODY)
    for name in ("dep_user.dll", "dep_core.dll"):
        prefix.put(os.path.join(PAIR, name), "C:\\app")
    prefix.put(os.path.join(PAIR, "dep_user.dll"), "C:\\lonely")
    prefix.put(os.path.join(PAIR, "planted", "dep_core.dll"), "C:\\test")
    planted_mark = prefix.host_path("C:\\test\\dep_core.dll.loaded")

    got = []
    for op, path, _ in CASES:
        prefix.env.update(KETRA_CASE=op, KETRA_DLL=path)
        rc = prefix.run(exe, ["/InstallSlience", "true"], cwd=prefix.host_path("C:\\test"), timeout=90)
        got.append((op, path, scriptrun.results(prefix)[0] if rc == 0 else "exit %d" % rc))
    assert got == [(op, path, want) for op, path, want in CASES]
    assert not os.path.exists(planted_mark)
    # The registration entry ran against the real dep_core.dll.
    core = prefix.reg_query("HKCU\\Software\\KetraDepUser", "Core")
    assert core is not None and "0x2a" in core.lower()

    # Control: the planted copy is picked up where a plain bare-name load looks.
    control = prefix.put(prefix.harness("load_by_name"))
    assert prefix.run(control, ["dep_core.dll"], cwd=prefix.host_path("C:\\test")) == 0
    assert os.path.exists(planted_mark)
