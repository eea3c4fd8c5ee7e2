"""Runs a piece of Lua inside a packed installer's first hook and reads what it reported.

The body calls put(...) to write one tab-separated line per call to
C:\\test\\out.txt; values go through tostring, so nil, booleans and numbers
stay recognisable.
"""
import os

import wine

SETTINGS = 'global_app_id = 111\nglobal_install_path = "C:\\\\Ketra"\nglobal_enable_ss_install = true\n'

# For installers whose hooks append to C:\\test\\out.txt with out(...), values
# space-separated, one line a call, over several hooks and runs.
APPENDING_SETTINGS = r'''
global_app_id = 111
global_version = "1.0.0.1"
global_install_path = "C:\\test\\unused"
global_enable_ss_install = true
'''
APPEND_OUT = r'''
function out(...)
  local f = assert(io.open("C:\\test\\out.txt", "a"))
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring(select(i, ...)) end
  f:write(table.concat(parts, " "), "\n")
  f:close()
end
'''

PRELUDE = r'''
local out = assert(io.open("C:\\test\\out.txt", "w"))
function put(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  out:write(table.concat(parts, "\t"), "\n")
  out:flush()
end
function write_file(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end
function read_file(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local text = f:read("*a")
  f:close()
  return text
end
function KetraSE_BeforeInit()
%s
  out:close()
end
'''


def tree(root):
    """Every file and folder under root: relative path -> bytes (None for a folder)."""
    found = {}
    for base, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(base, d), root)] = None
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                found[os.path.relpath(os.path.join(base, name), root)] = f.read()
    return found


def build(tmp_path, body, name="setup.exe"):
    s = tmp_path / "settings.lua"
    s.write_text(SETTINGS, encoding="utf-8")
    i = tmp_path / "install.lua"
    i.write_text(PRELUDE % body, encoding="utf-8")
    return wine.pack(str(tmp_path / name), str(s), str(i))


def install(prefix, tmp_path, body):
    """Packs the body into an installer placed at C:\\test\\setup.exe."""
    os.makedirs(prefix.host_path("C:\\test"), exist_ok=True)
    return prefix.put(build(tmp_path, body))


def results(prefix):
    """The lines put() wrote, each split at its tabs."""
    path = prefix.host_path("C:\\test\\out.txt")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line.split("\t") for line in f.read().split("\n")[:-1]]


def run(prefix, tmp_path, body, args=("/InstallSlience", "true")):
    """Runs the body silently; returns (exit code, results)."""
    exe = install(prefix, tmp_path, body)
    rc = prefix.run(exe, list(args), timeout=90)
    return rc, results(prefix)
