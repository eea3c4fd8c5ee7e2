"""The shipped 32-bit build, run for real by wine32 through qemu-i386: DLL
calls made the x86 way, the sample installer's silent install as a 32-bit
process sees it (WOW6432Node, Program Files (x86)), and its uninstaller.
Each 32-bit process start costs about a minute, so the tests share one
prefix and run in order."""
import os
import struct
import subprocess

import peres
import wine
from conftest import Timed
from ketra_names import EXIT_CODES as EXIT
from ketra_names import RESOURCES as RES
from sample_install import (PRODUCT, RUN_KEY, StatServers, common_programs, desktop, dword, link_target,
                            reg_values, run_silently, run_wait, settings_text, start_menu_programs)

# KETRA_BUILD32: another win32 build tree (a scratch build with a change to try).
BUILD32 = os.environ.get("KETRA_BUILD32") or os.path.join(wine.ROOT, "build", "win32")
LUA_CASES = os.path.join(wine.ROOT, "tests", "unit", "lua")
INSTALL_DIR = "C:\\Program Files (x86)\\Harwell\\LumoDesktopCalendar"
APP = INSTALL_DIR + "\\LumoDesktopCalendar.exe"
REG32 = "SOFTWARE\\WOW6432Node\\LumoDesktopCalendar"
UNINST32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoDesktopCalendarCorvane"
REPORT = "C:\\stage\\dll_calls.txt"
LONG = 900  # seconds: a few 32-bit process starts

SETTINGS = r'''
global_app_id = 111
global_version = "3.2.4.38"
global_install_path = "C:\\stage\\app"
'''


def lua_source(name):
    with open(os.path.join(LUA_CASES, name), encoding="utf-8") as f:
        return f.read()


def long_string(text):
    level = 0
    while "]%s]" % ("=" * level) in text:
        level += 1
    eq = "=" * level
    return "[%s[\n%s]%s]" % (eq, text, eq)


def dll_call_script(ptrsize=4):
    """The install script of the DLL-call installer: the unit tests' Lua case
    files, run by the 32-bit engine, with the outcome written to REPORT
    through kernel32 (seven- and five-argument stdcall calls of their own).
    ptrsize 8 makes the same script for a win64 installer."""
    parts = ["local function run(name, source, ...)",
             "  local chunk, err = load(source, '@' .. name)",
             "  if not chunk then failures[#failures + 1] = name .. ': ' .. err; return end",
             "  local ok, e = pcall(chunk, ...)",
             "  if not ok then failures[#failures + 1] = name .. ': script error: ' .. tostring(e) end",
             "end",
             "failures = {}",
             "run('prelude.lua', %s, %d)" % (long_string(lua_source("prelude.lua")), ptrsize),
             "pid = (GLibTab.kernel32:Get('GetCurrentProcessId', 'int'))()"]
    for name in ("dll_calls.lua", "call_conventions.lua"):
        parts.append("run(%r, %s)" % (name, long_string(lua_source(name))))
    parts += [
        "local lines = {'checks ' .. tostring(checks)}",
        "for _, f in ipairs(failures) do lines[#lines + 1] = 'FAIL ' .. f end",
        "lines[#lines + 1] = 'end'",
        "local text = table.concat(lines, '\\n')",
        "local k = DllManager.Load('kernel32')",
        "local h = (k:Get('CreateFileW', 'ptr'))(WString.New(1, %r), 0x40000000, 0, nil, 2, 0x80, nil)" % REPORT,
        "local written = RawBuffer.New(4)",
        # Assigned, so that Lua does not read a line starting with "(" as a
        # call of the value that ends the line before.
        "local wrote = (k:Get('WriteFile', 'bool'))(h, text, #text, written, nil)",
        "local closed = (k:Get('CloseHandle', 'bool'))(h)",
    ]
    return "\n".join(parts) + "\n"


def string_block(strings):
    """An RT_STRING block: 16 counted UTF-16 strings."""
    out = b""
    for i in range(16):
        s = strings.get(i, "").encode("utf-16-le")
        out += struct.pack("<H", len(s) // 2) + s
    return out


def test_dll_calls_the_x86_way(prefix32, tmp_path):
    (tmp_path / "settings.lua").write_text(SETTINGS, encoding="utf-8")
    (tmp_path / "install.lua").write_text(dll_call_script(), encoding="utf-8")
    # String 101 of the installer, which an "astr" result of 101 names (block 7, slot 5).
    (tmp_path / "strings.bin").write_bytes(string_block({5: "资源里的文字"}))
    exe = wine.pack(str(tmp_path / "calls32.exe"), str(tmp_path / "settings.lua"), str(tmp_path / "install.lua"),
                    arch="win32", build_dir=BUILD32, extra=["--resource", "6", "7", str(tmp_path / "strings.bin")])
    assert peres.machine(exe) == 0x14C
    # The test DLL where a 32-bit process finds system DLLs (the installer
    # does not search its own folder).
    syswow64 = prefix32.host_path("C:\\windows\\syswow64")
    with open(os.path.join(BUILD32, "stage", "dll_exports.dll"), "rb") as src, \
            open(os.path.join(syswow64, "dll_exports.dll"), "wb") as dst:
        dst.write(src.read())
    # The script's main chunk writes its report before the host checks the
    # install folder, so the report lies beside that folder, not in it (a
    # folder with files that no install of the product recorded is refused).
    os.makedirs(prefix32.host_path("C:\\stage"), exist_ok=True)
    win = prefix32.put(exe, "C:\\Users\\Public\\Downloads")

    with Timed("DLL-call installer"):
        assert run_silently(prefix32, win, ["/InstallSlience", "true"], timeout=LONG) == EXIT.kExitOk
    with open(prefix32.host_path(REPORT), encoding="utf-8") as f:
        report = f.read().splitlines()
    assert report[-1] == "end", report
    failures = [line for line in report if line.startswith("FAIL ")]
    assert failures == []
    assert int(report[0].split()[1]) > 100


def uninstall_state(prefix, folder):
    """What is left after an uninstall that did not finish: the folder's
    files, the end of the uninstaller's log, and its processes still running."""
    lines = ["left in the folder: %r" % (sorted(os.listdir(folder)) if os.path.isdir(folder) else None)]
    temp = prefix.temp_dir()
    for name in sorted(os.listdir(temp)):
        if name.endswith(".log"):
            with open(os.path.join(temp, name), encoding="utf-8", errors="replace") as f:
                lines += ["--- %s" % name] + f.read().splitlines()[-25:]
    ps = subprocess.run(["ps", "-eo", "pid,stat,etime,args"], stdout=subprocess.PIPE, text=True).stdout
    lines += [line for line in ps.splitlines() if "Uninstall" in line or "tallystat" in line]
    return "\n".join(lines)


def test_sample_install_and_uninstall(prefix32, tmp_path):
    with StatServers() as servers:
        (tmp_path / "settings.lua").write_text(settings_text(servers), encoding="utf-8")
        scripts = os.path.join(wine.ROOT, "scripts")
        exe = wine.pack(str(tmp_path / "LumoDesktopCalendar_setup.exe"), str(tmp_path / "settings.lua"),
                        os.path.join(scripts, "install.lua"), os.path.join(scripts, "uninstall.lua"),
                        arch="win32", build_dir=BUILD32, payload=os.path.join(BUILD32, "payload"))
        win = prefix32.put(exe, "C:\\Users\\Public\\Downloads")
        with Timed("sample installer, silent install"):
            assert run_silently(prefix32, win, ["/s"], timeout=LONG) == EXIT.kExitOk

        folder = prefix32.host_path(INSTALL_DIR)
        for name in sorted(os.listdir(os.path.join(BUILD32, "payload"))):
            assert os.path.exists(os.path.join(folder, name)), name
        resources = peres.read_resources(exe)
        for file_name, res_name in (("Uninst.dar0", RES.kSettingsChunkName), ("Uninst.dar1", RES.kUninstallChunkName)):
            chunk = next(v for (t, n, _), v in resources.items() if t == RES.kScriptResourceType and n == res_name)
            with open(os.path.join(folder, file_name), "rb") as f:
                assert f.read() == chunk, file_name
        # A 32-bit process writes HKLM\SOFTWARE into the 32-bit view.
        lm = reg_values(prefix32, "HKLM\\" + REG32)
        assert lm["AppPath"] == ("REG_SZ", INSTALL_DIR)
        assert dword(lm, "UnionId") == 1001
        assert reg_values(prefix32, "HKLM\\SOFTWARE\\LumoDesktopCalendar") is None
        cu = reg_values(prefix32, "HKCU\\SOFTWARE\\LumoDesktopCalendar")
        assert cu["AppPath"] == ("REG_SZ", INSTALL_DIR)
        assert dword(cu, "Version") == 302040038
        un = reg_values(prefix32, "HKLM\\" + UNINST32)
        assert un["DisplayName"] == ("REG_SZ", PRODUCT)
        assert un["UninstallString"] == ("REG_SZ", '"%s\\Uninstall.exe"' % INSTALL_DIR)
        assert dword(un, "EstimatedSize") == 178670
        run = reg_values(prefix32, RUN_KEY)
        assert run["LumoDesktopCalendar"] == ("REG_SZ", '"%s" /startup system' % APP)
        assert APP in link_target(os.path.join(desktop(prefix32), PRODUCT + ".lnk"))
        for programs in (common_programs(prefix32), start_menu_programs(prefix32)):
            assert APP in link_target(os.path.join(programs, PRODUCT, PRODUCT + ".lnk"))
        assert servers.wait_for(lambda: servers.install_events())
        assert servers.install_events() == [(1, 1001)]
        assert servers.wait_for(lambda: any(p == "/api/InstallStat" for p, _ in servers.posts))

        # The uninstaller reruns itself from the temporary folder: two 32-bit
        # starts. No trace listener here: with one, every trace line raises an
        # exception, and under qemu that races with the report thread's start.
        #
        # Nor a statistics library: qemu-i386 keeps one descriptor table for
        # all threads of a process, so the thread-environment segment that
        # 32-bit Wine sets for a new thread is every thread's the next time
        # one reloads it. With the library's sender thread running, the
        # uninstaller's main thread went on under the sender's thread id (its
        # log lines say so) and hung in a wait, in about half of the runs. The
        # copy then runs single-threaded, as it does wherever the library is
        # missing ("stat_init" never called); the uninstaller's statistics are
        # checked by the wine64 suite.
        for name in ("tallystat.dll", "udp_tally.dll"):
            if os.path.exists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
        with Timed("Uninstall.exe /S (and its copy in %TEMP%)"):
            assert run_wait(prefix32, INSTALL_DIR + "\\Uninstall.exe", ["/S"], timeout=LONG) == EXIT.kUninstallOk
            # Its report may be lost here: the statistics library gives its
            # sender 50 ms at close, which an emulated thread start can exceed.
            gone = servers.wait_for(lambda: not os.path.exists(folder)
                                    and reg_values(prefix32, "HKLM\\" + UNINST32) is None, timeout=LONG)
            assert gone, uninstall_state(prefix32, folder)
        for key in ("HKLM\\" + REG32, "HKCU\\SOFTWARE\\LumoDesktopCalendar", "HKLM\\" + UNINST32):
            assert reg_values(prefix32, key) is None, key
        assert not os.path.exists(os.path.join(desktop(prefix32), PRODUCT + ".lnk"))
        assert not os.path.exists(os.path.join(common_programs(prefix32), PRODUCT))
