"""Scripts that record their hook calls: the Lua function record(text) appends
one line to C:\\test\\hooks.txt, which recorded_hooks reads back."""
import os

HOOKS_FILE = "C:\\test\\hooks.txt"


def record_function(suffix=None):
    """Lua source of `local function record(text)`; suffix, when given, is Lua
    written after the text on the same line (such as '" tid=", tostring(n)')."""
    written = "text" + (", " + suffix if suffix else "")
    return r'''
local function record(text)
  local f = assert(io.open("C:\\test\\hooks.txt", "a"))
  f:write(%s, "\n")
  f:close()
end
''' % written


def recorded_hooks(prefix):
    """The lines recorded so far in the prefix (none before the first)."""
    path = prefix.host_path(HOOKS_FILE)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()
