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


# Lua source of `local function wait_for_go()`: holds the hook it is called in
# until C:\test\go appears (90 s at most), so that a test can act meanwhile.
WAIT_FOR_GO = r'''
local sleep = GLibTab.kernel32:Get("Sleep")
local function wait_for_go()
  local deadline = os.time() + 90
  while os.time() < deadline do
    local f = io.open("C:\\test\\go", "r")
    if f then f:close() return end
    sleep(100)
  end
end
'''


def recorded_hooks(prefix):
    """The lines recorded so far in the prefix (none before the first)."""
    path = prefix.host_path(HOOKS_FILE)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()
