"""The registry, shortcut and process operations from an installer's own hooks, in a silent run."""
import os

import wine

SETTINGS = r'''
global_app_id = 111
global_version = "3.2.4.38"
global_install_path = "C:\\Program Files (x86)\\Harwell\\LumoDesktopCalendar"
global_enable_ss_install = true
'''

# What an install script does with them: record the install, make a shortcut,
# look for running copies, unpin a shortcut that is not there.
INSTALL = r'''
local function record(...)
  local f = assert(io.open("C:\\test\\results.txt", "a"))
  for i = 1, select("#", ...) do f:write(tostring(select(i, ...)), "\t") end
  f:write("\n")
  f:close()
end
function KetraSE_OnInstall()
  local key = "Software\\Harwell\\LumoDesktopCalendar"
  record(Lua_RegAdd("HKCU", key, "InstallPath", "REG_SZ", InstallPath, true))
  record(Lua_RegAdd("HKCU", key, "Counter", "REG_DWORD", 4294967295, true))
  record(Lua_RegQuery("HKCU", key, "InstallPath"), Lua_RegQuery("HKCU", key, "Counter"))
  record(Lua_CreateShortcut("C:\\test\\app.exe", "C:\\test\\links\\App.lnk", "-from desktop", "Lumo"))
  record(Lua_GetProcessId("LumoDesktopCalendar.exe"))
  record(Lua_Exec("C:\\test\\links\\Missing.lnk", "taskbarunpin"))
  record(Lua_RegDel("HKCU", "Software\\Harwell"))
  record(Lua_RegQuery("HKCU", key, "InstallPath"))
end
'''


def test_operations_run_from_the_install_hook(prefix, tmp_path):
    s = tmp_path / "settings.lua"
    s.write_text(SETTINGS, encoding="utf-8")
    i = tmp_path / "install.lua"
    i.write_text(INSTALL, encoding="utf-8")
    exe = prefix.put(wine.pack(str(tmp_path / "setup.exe"), str(s), str(i)))
    with open(prefix.host_path("C:\\test\\app.exe"), "wb") as f:
        f.write(b"MZ")
    prefix.start_traces()
    assert prefix.run(exe, ["/InstallSlience", "true"]) == 0
    with open(prefix.host_path("C:\\test\\results.txt"), encoding="utf-8") as f:
        rows = [line.rstrip("\t") for line in f.read().splitlines()]
    assert rows == [
        "true",
        "true",
        "C:\\Program Files (x86)\\Harwell\\LumoDesktopCalendar\t4294967295",
        "true",
        "-1",
        "true",
        "true",
        "nil",
    ]
    link = prefix.host_path("C:\\test\\links\\App.lnk")
    assert os.path.getsize(link) > 0
    xm = prefix.xm_traces()
    assert "Save Shortcut C:\\test\\links\\App.lnk \r\n" in xm
    assert prefix.reg_query("HKCU\\Software\\Harwell") is None
