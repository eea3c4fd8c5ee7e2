"""The three scripts as Lua 5.2 chunks."""
import os
import shutil
import sys

from .errors import PackError
from .util import run, readable_file

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import luachunk  # noqa: E402


def compile_chunk(src, out, arch, raw, name):
    readable_file(src, "script")
    if raw:  # already chunk bytes (or deliberately broken ones, for tests)
        shutil.copyfile(src, out)
        return
    run(["luac5.2", "-o", out, src], "compiling %s" % src)
    # Stripped of all but its line information, and named by its resource: a
    # script error then says which chunk and which line of the .lua file.
    # The one place the chunk converter is called.
    with open(out, "rb") as f:
        data = f.read()
    try:
        data = luachunk.convert(data, 4 if arch == "win32" else 8, "=" + name)
    except luachunk.ChunkError as e:
        raise PackError("converting %s: %s" % (src, e))
    with open(out, "wb") as f:
        f.write(data)
