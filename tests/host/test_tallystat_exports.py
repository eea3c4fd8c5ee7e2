"""tallystat.dll's exports: plain names on both architectures, and on win32
each one removes its own arguments from the stack (stdcall), which callers that
do not clean up after a call rely on. No 32-bit Wine here, so the machine code
is read instead of run."""
import os
import re
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Export -> bytes of arguments (32-bit integers and pointers).
ARG_BYTES = {
    "stat_init": 0, "stat_proxy": 4, "stat_dispatch_addr": 8, "stat_online_addr": 8, "stat_action_addr": 8,
    "stat_install_addr": 8, "stat_loginout_addr": 8, "stat_unionid": 4, "stat_appid": 4, "stat_level": 4,
    "stat_version": 4, "stat_version_ex": 16, "stat_online": 0, "stat_offline": 0, "stat_action": 4,
    "stat_mutilaction": 12, "stat_install": 4, "stat_close": 4, "stat_app_install": 8, "stat_http_post": 16,
}
TOOLS = {"win32": "i686-w64-mingw32-objdump", "win64": "x86_64-w64-mingw32-objdump"}


def dll(arch):
    path = os.path.join(ROOT, "build", arch, "companions", "tallystat.dll")
    if not os.path.exists(path):
        pytest.skip("no %s build" % arch)
    return path


def exports(arch):
    """{name: absolute address}"""
    out = subprocess.run([TOOLS[arch], "-p", dll(arch)], stdout=subprocess.PIPE, text=True, check=True).stdout
    base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", out, re.M).group(1), 16)
    rvas = [int(x, 16) for x in re.findall(r"^\s*\[\s*\d+\] \+base\[\s*\d+\] ([0-9a-f]+) Export RVA", out, re.M)]
    table = out[out.index("[Ordinal/Name Pointer] Table"):]
    names = re.findall(r"^\s*\[\s*(\d+)\] (\S+)", table, re.M)
    return {name: base + rvas[int(ordinal)] for ordinal, name in names}


@pytest.mark.parametrize("arch", ["win32", "win64"])
def test_every_export_has_its_plain_name(arch):
    assert set(exports(arch)) == set(ARG_BYTES)


def test_win32_exports_remove_their_own_arguments():
    addrs = exports("win32")
    dis = subprocess.run([TOOLS["win32"], "-d", "--no-show-raw-insn", dll("win32")], stdout=subprocess.PIPE,
                         text=True, check=True).stdout.splitlines()
    where = {}
    for i, line in enumerate(dis):
        m = re.match(r"\s*([0-9a-f]+):", line)
        if m:
            where[int(m.group(1), 16)] = i
    for name, want in ARG_BYTES.items():
        first = where[addrs[name]]
        ret = None
        for line in dis[first:first + 5000]:
            m = re.search(r"\bret\s+\$0x([0-9a-f]+)\s*$", line)
            if m:
                ret = int(m.group(1), 16)
                break
            if re.search(r"\bret\s*$", line):
                ret = 0
                break
        assert ret == want, "%s returns with ret %s, expected %d" % (name, ret, want)
