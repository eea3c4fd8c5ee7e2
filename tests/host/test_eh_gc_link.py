"""The win32 link launcher (tools/eh-gc-link.py): unreached template and inline
functions go, and every function that stays keeps its frame entry, without
which an exception passing through it ends the program."""
import os
import re
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAUNCHER = os.path.join(ROOT, "tools", "eh-gc-link.py")
CXX = "i686-w64-mingw32-g++-posix"

# Explicit instantiations are emitted as link-once sections, each with its own
# frame entry section, as libstdc++'s string instantiations are.
SOURCE = r"""
#include <stdexcept>
template <typename T> T Reached(T x) { if (x > 100) throw std::runtime_error("big"); return x + 1; }
template <typename T> T NotReached(T x) { if (x > 7) throw std::runtime_error("seven"); return x * 3; }
template int Reached<int>(int);
template int NotReached<int>(int);
int main(int argc, char**) {
  try { return Reached(argc * 1000); } catch (const std::exception&) { return 2; }
}
"""
REACHED = "_Z7ReachedIiET_S0_"
NOT_REACHED = "_Z10NotReachedIiET_S0_"


def kept(map_path, kind):
    with open(map_path, errors="replace") as f:
        text = f.read()
    text = text[text.find("Linker script and memory map"):]
    return set(re.findall(r"^ \." + kind + r"\$(\S+)", text, re.M))


@pytest.fixture(scope="module")
def obj(tmp_path_factory):
    if not shutil.which(CXX):
        pytest.skip("no win32 compiler")
    d = tmp_path_factory.mktemp("ehgc")
    src = d / "t.cpp"
    src.write_text(SOURCE)
    o = d / "t.o"
    subprocess.run([CXX, "-Os", "-ffunction-sections", "-c", str(src), "-o", str(o)], check=True)
    return d, o


def link(d, o, name, launcher):
    out, mp = d / (name + ".exe"), d / (name + ".map")
    cmd = [CXX, "-static", "-Wl,--gc-sections", str(o), "-o", str(out), "-Wl,-Map=" + str(mp)]
    subprocess.run(([LAUNCHER] if launcher else []) + cmd, check=True)
    return kept(mp, "text"), kept(mp, "eh_frame")


def test_plain_link_keeps_the_unreached_function(obj):
    # What the launcher is for: ld keeps every frame entry section, and with it its function.
    text, _ = link(*obj, "plain", launcher=False)
    assert NOT_REACHED in text and REACHED in text


def test_launcher_drops_unreached_functions_and_keeps_every_frame_entry(obj):
    plain_text, plain_eh = link(*obj, "plain", launcher=False)
    text, eh = link(*obj, "gc", launcher=True)
    assert REACHED in text and NOT_REACHED not in text
    assert len(text) < len(plain_text)
    # Each kept function that had a frame entry still has it (libstdc++'s included).
    assert {n for n in text if n in plain_eh} <= eh
    assert REACHED in eh and NOT_REACHED not in eh
