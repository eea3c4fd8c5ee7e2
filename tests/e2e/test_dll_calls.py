"""A DLL call with an argument that has no machine form ends the run with the script error box."""
import os

import pytest

import wine
from ketra_names import EXIT_CODES as EXIT

SETTINGS = r'''
global_app_id = 111
global_version = "3.2.4.38"
global_install_path = "C:\\Program Files (x86)\\Harwell\\LumoDesktopCalendar"
'''

# CreateDirectoryW would leave C:\test\made behind if it were called at all.
INSTALL = r'''
function KetraSE_BeforeInit()
  GLibTab.kernel32.Get("Sleep")
  GLibTab.kernel32:Get("NoSuchExport4711")
  local create = GLibTab.kernel32:Get("CreateDirectoryW", "bool")
  create(WString.New(1, "C:\\test\\made"), nil, %s)
end
'''


def build(tmp_path, argument):
    s = tmp_path / "settings.lua"
    s.write_text(SETTINGS, encoding="utf-8")
    i = tmp_path / "install.lua"
    i.write_text(INSTALL % argument, encoding="utf-8")
    return wine.pack(str(tmp_path / "setup.exe"), str(s), str(i))


def test_plain_arguments_reach_the_function(prefix, tmp_path):
    exe = prefix.put(build(tmp_path, "0"))
    os.makedirs(prefix.host_path("C:\\test"), exist_ok=True)
    prefix.start_traces()
    assert prefix.run(exe, ["/InstallSlience", "true"]) == 0
    assert os.path.isdir(prefix.host_path("C:\\test\\made"))
    # Get with dot syntax, then a missing export: their diagnostics.
    assert "if (nullptr == phMod)" in prefix.xm_traces()
    assert "if (nullptr == pfn)" in prefix.traces()


@pytest.mark.parametrize("argument", ["{}", "function() end", "coroutine.create(function() end)"])
def test_argument_of_no_machine_type_is_a_fatal_script_error(prefix, tmp_path, argument):
    exe = prefix.put(build(tmp_path, argument))
    os.makedirs(prefix.host_path("C:\\test"), exist_ok=True)
    proc = prefix.start(exe, ["/InstallSlience", "true"])
    box = prefix.answer_box(wine.IDOK)
    assert box is not None
    assert box["title"] == ":-( 杯具，脚本执行时发生错误"
    # Raised by the call on this line of the script.
    line = INSTALL.split("\n").index('  create(WString.New(1, "C:\\\\test\\\\made"), nil, %s)') + 1
    assert box["text"].replace("\r\n", "\n").split("\n")[0] == "INSTSCRIPT.LUAC:%d: unknow argument type" % line
    assert proc.wait(60) == EXIT.kExitScriptErrorCode
    assert not os.path.exists(prefix.host_path("C:\\test\\made"))
