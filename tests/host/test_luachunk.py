"""The chunk converter: 64-bit luac output rewritten for the 32-bit installer."""
import glob
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import luachunk  # noqa: E402

SCRIPT = r'''
local t = {1, 2.5, "three", true, false, nil}
result = ""
for i = 1, 5 do result = result .. tostring(t[i]) .. "," end
local function outer(a, ...)
  local up, count = a .. string.rep("x", 300), select("#", ...)  -- a string longer than 255 bytes
  return function() return #up, count end
end
local n, extra = outer("y", 1, 2)()
result = result .. n .. ":" .. extra .. ":" .. ("\0"):byte()
'''
EXPECTED = "1,2.5,three,true,false,301:2:0"


def compile_chunk(tmp_path, strip):
    src = tmp_path / "s.lua"
    src.write_text(SCRIPT)
    out = tmp_path / ("s%s.luac" % ("-s" if strip else ""))
    subprocess.run(["luac5.2"] + (["-s"] if strip else []) + ["-o", str(out), str(src)], check=True)
    return out.read_bytes()


@pytest.mark.parametrize("strip", [True, False])
def test_round_trip_and_header(tmp_path, strip):
    chunk64 = compile_chunk(tmp_path, strip)
    chunk32 = luachunk.convert(chunk64, 4)
    assert chunk32[:8] == chunk64[:8]
    assert chunk32[8] == 4 and chunk64[8] == 8  # sizeof(size_t)
    assert chunk32[9:18] == chunk64[9:18]
    assert luachunk.convert(chunk32, 8) == chunk64
    assert luachunk.convert(chunk32, 4) == chunk32


def test_settings_chunk_converts(tmp_path):
    out = tmp_path / "settings.luac"
    subprocess.run(["luac5.2", "-s", "-o", str(out), os.path.join(ROOT, "scripts", "settings.lua")], check=True)
    assert luachunk.convert(luachunk.convert(out.read_bytes(), 4), 8) == out.read_bytes()


@pytest.mark.parametrize("damage", ["truncate", "trailing", "signature", "version"])
def test_damaged_chunks_are_refused(tmp_path, damage):
    chunk = bytearray(compile_chunk(tmp_path, True))
    if damage == "truncate":
        chunk = chunk[:-3]
    elif damage == "trailing":
        chunk += b"\0"
    elif damage == "signature":
        chunk[1:4] = b"LUB"
    else:
        chunk[4] = 0x51
    with pytest.raises(luachunk.ChunkError):
        luachunk.convert(bytes(chunk), 4)


def build_lua32(tmp_path):
    lua_src = os.path.join(ROOT, "build", "deps-src", "lua", "src")
    sources = [s for s in glob.glob(os.path.join(lua_src, "*.c")) if not s.endswith(("/lua.c", "/luac.c"))]
    exe = tmp_path / "lua_load32"
    # Debian's luaconf.h names its multiarch folder through a generated header.
    (tmp_path / "lua5.2-deb-multiarch.h").write_text('#define DEB_HOST_MULTIARCH "i386-linux-gnu"\n')
    subprocess.run(["gcc", "-m32", "-O1", "-w", "-DLUA_COMPAT_ALL", "-I", lua_src, "-I", str(tmp_path), "-o", str(exe),
                    os.path.join(ROOT, "tests", "host", "lua_load32.c")] + sources + ["-lm"], check=True)
    return exe


def test_converted_chunk_runs_in_a_32_bit_lua(tmp_path):
    """The converted chunk loads and runs in a real 32-bit Lua (i386, under qemu-user)."""
    exe = build_lua32(tmp_path)
    chunk = tmp_path / "s32.luac"
    chunk.write_bytes(luachunk.convert(compile_chunk(tmp_path, True), 4))
    run = subprocess.run(["qemu-i386-static", str(exe), str(chunk), "result"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == EXPECTED
    # The unconverted chunk is refused by the same 32-bit Lua.
    chunk.write_bytes(compile_chunk(tmp_path, True))
    run = subprocess.run(["qemu-i386-static", str(exe), str(chunk), "result"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    assert run.returncode == 1 and "incompatible precompiled chunk" in run.stderr


# Line 3 fails inside a function defined on line 2, called from line 5.
FAILING = 'local x = 1\nlocal function inner(a)\n  return a.field\nend\ninner(nil)\n'


def test_named_chunk_keeps_lines_and_drops_names(tmp_path):
    """Named, a chunk keeps its line information under the new source and
    carries no other debug text: no source path, no local names."""
    src = tmp_path / "failing.lua"
    src.write_text(FAILING)
    full = tmp_path / "full.luac"
    subprocess.run(["luac5.2", "-o", str(full), str(src)], check=True)
    named = luachunk.convert(full.read_bytes(), 8, "=INSTSCRIPT.LUAC")
    assert str(src).encode() not in named and b"inner" not in named
    assert b"INSTSCRIPT.LUAC" in named
    # Converting the named chunk again with the same name changes nothing, and
    # the width conversion still round-trips.
    assert luachunk.convert(named, 8, "=INSTSCRIPT.LUAC") == named
    assert luachunk.convert(luachunk.convert(named, 4), 8) == named
    (tmp_path / "named.luac").write_bytes(named)
    load = 'local f = assert(loadfile(%r)) print(select(2, pcall(f)))' % str(tmp_path / "named.luac")
    run = subprocess.run(["lua5.2", "-e", load], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert run.stdout.startswith("INSTSCRIPT.LUAC:3: attempt to index"), run.stdout + run.stderr


def test_named_chunk_reports_its_name_and_line_in_a_32_bit_lua(tmp_path):
    exe = build_lua32(tmp_path)
    src = tmp_path / "failing.lua"
    src.write_text(FAILING)
    full = tmp_path / "full.luac"
    subprocess.run(["luac5.2", "-o", str(full), str(src)], check=True)
    chunk = tmp_path / "named32.luac"
    chunk.write_bytes(luachunk.convert(full.read_bytes(), 4, "=GLOBAL_VAR.LUAC"))
    run = subprocess.run(["qemu-i386-static", str(exe), str(chunk), "x"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    assert run.returncode == 1
    assert run.stderr.startswith("GLOBAL_VAR.LUAC:3: attempt to index"), run.stderr
    # The chunk of the round-trip script, named, still runs to its result.
    chunk.write_bytes(luachunk.convert(compile_chunk(tmp_path, False), 4, "=GLOBAL_VAR.LUAC"))
    run = subprocess.run(["qemu-i386-static", str(exe), str(chunk), "result"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == EXPECTED
