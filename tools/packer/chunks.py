"""The three scripts as Lua 5.2 chunks."""
import os
import shutil
import sys

from .errors import PackError
from .util import run, readable_file

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import luachunk  # noqa: E402


def compile_chunk(src, out, arch, raw):
    readable_file(src, "script")
    if raw:  # already chunk bytes (or deliberately broken ones, for tests)
        shutil.copyfile(src, out)
        return
    run(["luac5.2", "-s", "-o", out, src], "compiling %s" % src)
    if arch == "win32":
        # The one place the chunk converter is called.
        with open(out, "rb") as f:
            data = f.read()
        try:
            data = luachunk.convert(data, 4)
        except luachunk.ChunkError as e:
            raise PackError("converting %s: %s" % (src, e))
        with open(out, "wb") as f:
            f.write(data)
