"""A packed payload with stored (Copy) blocks beside its compressed ones,
extracted by the installer on its cores."""
import os
import random
import subprocess

import wine
from scriptrun import APPEND_OUT, APPENDING_SETTINGS, tree

SETTINGS = APPENDING_SETTINGS
INSTALL = APPEND_OUT + r'''
function KetraSE_OnInstall()
  os.execute("mkdir C:\\test\\app")
  out(Lua_UnCompress7z("APP.7Z", "C:\\test\\app", false, function(p) out("done", p) end))
  out(Lua_ExtractResource("_7Z", "APP.7Z", "C:\\test\\app.7z"))
end
'''


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def test_stored_and_compressed_blocks_extract_together(prefix, tmp_path):
    # 24 MiB of text (two LZMA2 blocks, decoded on separate threads) and
    # incompressible files, one of them over 4 MiB, stored a block each.
    src = tmp_path / "app"
    rng = random.Random(21)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
    for i in range(8):
        write(str(src / ("text%d" % (i % 3)) / ("f%d.txt" % i)),
              b" ".join(rng.choice(words) for _ in range(600000))[:3 << 20])
    for i, size in enumerate((20000, 300000, 1 << 20, 5 << 20)):
        write(str(src / "media" / ("m%d.bin" % i)), rng.randbytes(size))
    os.makedirs(src / "empty")
    (tmp_path / "settings.lua").write_text(SETTINGS, encoding="utf-8")
    (tmp_path / "install.lua").write_text(INSTALL, encoding="utf-8")
    exe = wine.pack(str(tmp_path / "setup.exe"), str(tmp_path / "settings.lua"), str(tmp_path / "install.lua"),
                    payload=str(src), extra=["--store-incompressible"])
    os.makedirs(prefix.host_path("C:\\test"), exist_ok=True)
    assert prefix.run(prefix.put(exe), ["/InstallSlience", "true"]) == 0
    with open(prefix.host_path("C:\\test\\out.txt"), encoding="utf-8") as f:
        lines = f.read().splitlines()

    listing = subprocess.run(["7zz", "l", "-slt", prefix.host_path("C:\\test\\app.7z")], stdout=subprocess.PIPE,
                             text=True, check=True).stdout
    entries = [dict(line.split(" = ", 1) for line in e.splitlines() if " = " in line) for e in listing.split("\n\n")]
    files = [e for e in entries if e.get("Block")]
    stored = {e["Path"] for e in files if e["Method"] == "Copy"}
    assert stored == {"media/m%d.bin" % i for i in range(4)}
    assert len({e["Block"] for e in files if e["Path"] in stored}) == 4
    assert len({e["Block"] for e in files if e["Path"] not in stored}) == 2
    # Every file reported once, in archive order, then both calls succeed.
    assert lines == ["done C:\\test\\app\\" + e["Path"].replace("/", "\\") for e in files] + ["true", "true"]
    assert tree(prefix.host_path("C:\\test\\app")) == tree(str(src))
