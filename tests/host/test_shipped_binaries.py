"""What every shipped binary of both builds must be, besides hardened
(test_hardening.py): without debug data (that lives in build/<arch>/symbols/,
reached through the binary's .gnu_debuglink), and startable on Windows 7 SP1
without any update: nothing it imports is newer. `make build` builds both
trees; this test reads both."""
import os
import struct
import sys

import pefile
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_hardening import BUILD_ROOT, cases, shipped  # noqa: E402

# Functions the project uses that Windows 7 SP1 lacks, each found at run time
# (GetProcAddress) instead of imported. Minimum versions are the "Minimum
# supported client" of each function's documentation.
NEWER_THAN_WINDOWS_7 = {
    # Windows 8; on Windows 7 only with update KB2533623.
    ("kernel32.dll", "SetDefaultDllDirectories"),
    ("kernel32.dll", "AddDllDirectory"),
    ("kernel32.dll", "RemoveDllDirectory"),
    # Windows 8 (winpthreads and libstdc++ clocks may want it).
    ("kernel32.dll", "GetSystemTimePreciseAsFileTime"),
    # Windows 8.1: shcore.dll itself does not exist before.
    ("shcore.dll", "GetDpiForMonitor"),
    ("shcore.dll", "SetProcessDpiAwareness"),
}
NEWER_DLLS = {"shcore.dll"}



def section_names(pe, data):
    """Section names with the long ones ("/19") read from the COFF string table."""
    fh = pe.FILE_HEADER
    strings = fh.PointerToSymbolTable + fh.NumberOfSymbols * 18
    names = []
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode("latin-1")
        if name.startswith("/") and name[1:].isdigit():
            if not fh.PointerToSymbolTable:
                names.append(name)  # unreadable: reported as it is
                continue
            start = strings + int(name[1:])
            end = data.index(b"\0", start)
            name = data[start:end].decode("latin-1")
        names.append(name)
    return names


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    return pe, data


def imports(pe):
    out = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        dll = entry.dll.decode("ascii", "replace").lower()
        out.append((dll, None))
        for imp in entry.imports:
            if imp.name:
                out.append((dll, imp.name.decode("ascii", "replace")))
    return out


@pytest.mark.parametrize("arch, path", list(cases()))
def test_shipped_binary_carries_no_debug_data_and_links_to_its_symbols(arch, path):
    pe, data = load(path)
    names = section_names(pe, data)
    assert not [n for n in names if n.startswith(".debug") or n.startswith("/")], names
    # A string table stays, for the long section names (.gnu_debuglink), but no symbol.
    assert pe.FILE_HEADER.NumberOfSymbols == 0, "symbol table left"
    link = [s for s, n in zip(pe.sections, names) if n == ".gnu_debuglink"]
    assert link, "no link to the debug information"
    target = link[0].get_data().split(b"\0", 1)[0].decode()
    debug = os.path.join(BUILD_ROOT, arch, "symbols", target)
    # A packed installer's file is named by its content (the same host serves many installers).
    packed = os.path.basename(os.path.dirname(path)) == "installers"
    expected = "installer-" if packed else os.path.basename(path) + ".debug"
    assert target.startswith(expected) and target.endswith(".debug") and os.path.isfile(debug), target
    dpe, ddata = load(debug)
    assert ".debug_info" in section_names(dpe, ddata), "the symbols file has no debug information"


@pytest.mark.parametrize("arch, path", list(cases()))
def test_shipped_binary_imports_nothing_newer_than_windows_7(arch, path):
    pe, _ = load(path)
    found = imports(pe)
    assert found, "no import table read"
    newer = [(d, f) for d, f in found if (d, f) in NEWER_THAN_WINDOWS_7 or (f is None and d in NEWER_DLLS)]
    assert not newer, newer



# What each shipped win32 binary may weigh, in bytes (1 MB = 1,000,000): they
# travel in every download. The host is measured as the minimal installer
# (the host with only its scripts and texts); any other installer's own code,
# without the resources the packer added, is held to the same figure.
SIZE_GOALS_WIN32 = {
    "minimal_setup.exe": 1000000,
    "Uninstall.exe": 700000,
    "func_helper.dll": 150000,
    "tallystat.dll": 450000,
}
HOST_GOAL_WIN32 = SIZE_GOALS_WIN32["minimal_setup.exe"]


def without_resources(path):
    pe, _ = load(path)
    rsrc = sum(s.SizeOfRawData for s in pe.sections if s.Name.rstrip(b"\0") == b".rsrc")
    return os.path.getsize(path) - rsrc


def test_every_win32_binary_with_a_size_goal_is_shipped():
    names = {os.path.basename(f) for f in shipped("win32")}
    assert set(SIZE_GOALS_WIN32) <= names, sorted(set(SIZE_GOALS_WIN32) - names)


@pytest.mark.parametrize("path", [pytest.param(p, id=os.path.relpath(p, os.path.join(BUILD_ROOT, "win32")))
                                  for p in shipped("win32")])
def test_shipped_win32_binary_within_its_size_goal(path):
    name = os.path.basename(path)
    if name in SIZE_GOALS_WIN32:
        assert os.path.getsize(path) <= SIZE_GOALS_WIN32[name], (name, os.path.getsize(path))
    if os.path.basename(os.path.dirname(path)) == "installers":
        assert without_resources(path) <= HOST_GOAL_WIN32, (name, without_resources(path))
