"""The install window's controls located by the skin viewer, and clicks at them
from outside the installer's process, as a user makes them."""
import os

import wine
from waiting import wait_until

VIEWER = os.path.join(wine.HARNESS, "skin_viewer.exe")
DRIVER = os.path.join(wine.BUILD, "helpers", "ketra_window_driver.exe")


def control_rects(exe):
    """{control name: (left, top, right, bottom)} in client pixels, for the named
    controls of the first, install and complete views of the skin an installer carries."""
    out = {}
    p = wine.Prefix("rects")
    try:
        for view in ("0", "1", "2"):
            ready = os.path.join(p.dir, "ready%s.txt" % view)
            proc = p.start(VIEWER, [p.z_path(exe), "/view", view, "/ready", p.z_path(ready)])
            wait_until(lambda: os.path.exists(ready), 60, what="the skin viewer to show view " + view, alive=proc)
            with open(ready) as f:
                lines = f.read().splitlines()
            for line in lines[2:]:
                name, *nums = line.split()
                out.setdefault(name, tuple(int(n) for n in nums))
            proc.kill()
            proc.wait()
    finally:
        p.close()
    return out


def drive(prefix, *args):
    """Runs the window driver (click X Y, type TEXT, sysclose, keys KEY..., focus, gone SECONDS)."""
    return prefix.run(DRIVER, list(args), timeout=90)


def click(prefix, rects, name):
    left, top, right, bottom = rects[name]
    assert drive(prefix, "click", str((left + right) // 2), str((top + bottom) // 2)) == 0, name
