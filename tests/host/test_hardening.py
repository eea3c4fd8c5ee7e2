"""Every binary we ship, of both architectures, carries the hardening the build
asks for: ASLR with relocations to make it work (high-entropy on win64), DEP,
terminal-server awareness on executables, and the stack protector's runtime.

Shipped binaries: the packed installers, and what the sample payload brings
(the application, func_helper.dll, Uninstall.exe, the statistics library).
`make build` builds both trees; this test reads both."""
import glob
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness"))
import peres  # noqa: E402

BUILD = os.environ["KETRA_BUILD"]
BUILD_ROOT = os.path.dirname(BUILD)

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100
TERMINAL_SERVER_AWARE = 0x8000
FILE_DLL = 0x2000
FILE_RELOCS_STRIPPED = 0x0001
# What libssp's __stack_chk_fail prints: present exactly when its runtime is linked.
STACK_PROTECTOR_TEXT = b"*** stack smashing detected ***"


def read_pe(path):
    h = peres.header(path)
    with open(path, "rb") as f:
        data = f.read()
    return {
        "machine": h["Machine"],
        "pe32plus": h["PE32+"],
        "dll": bool(h["Characteristics"] & FILE_DLL),
        "relocs_stripped": bool(h["Characteristics"] & FILE_RELOCS_STRIPPED),
        "dll_characteristics": h["DllCharacteristics"],
        "relocations": h["RelocationsSize"],
        "data": data,
    }


def shipped(arch):
    tree = os.path.join(BUILD_ROOT, arch)
    files = glob.glob(os.path.join(tree, "installers", "*.exe"))
    files += [f for f in glob.glob(os.path.join(tree, "payload", "*")) if f.lower().endswith((".exe", ".dll"))]
    files += glob.glob(os.path.join(tree, "companions", "*.dll"))
    return sorted(set(files))


ARCHES = ["win64", "win32"]


@pytest.mark.parametrize("arch", ARCHES)
def test_both_trees_hold_every_kind_of_shipped_binary(arch):
    names = [os.path.basename(f) for f in shipped(arch)]
    assert names, "build/%s is not built (make build builds both architectures)" % arch
    for expected in ("LumoDesktopCalendar_setup.exe", "LumoDesktopCalendar.exe", "Uninstall.exe", "func_helper.dll",
                     "tallystat.dll"):
        assert expected in names, (arch, expected)


def cases():
    for arch in ARCHES:
        for path in shipped(arch):
            yield pytest.param(arch, path, id="%s-%s" % (arch, os.path.relpath(path, os.path.join(BUILD_ROOT, arch))))


@pytest.mark.parametrize("arch, path", list(cases()))
def test_shipped_binary_is_hardened(arch, path):
    pe = read_pe(path)
    assert pe["pe32plus"] == (arch == "win64")
    flags = pe["dll_characteristics"]
    assert flags & DYNAMIC_BASE, "no ASLR"
    # ASLR needs the relocations to move the image.
    assert not pe["relocs_stripped"] and pe["relocations"] > 0, "no relocations"
    assert flags & NX_COMPAT, "no DEP"
    if arch == "win64":
        assert flags & HIGH_ENTROPY_VA, "no high-entropy ASLR"
    if not pe["dll"]:
        assert flags & TERMINAL_SERVER_AWARE, "not terminal-server aware"
    assert STACK_PROTECTOR_TEXT in pe["data"], "no stack-protector runtime"
