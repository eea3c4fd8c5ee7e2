"""Screens for window tests and the demonstration: the screenshot tool
(tools/screenshot: a private Xvfb, switching a prefix to Wine's X11 driver,
grabbing a rectangle of the screen) and the pixels of a picture file."""
import importlib.machinery
import importlib.util
import os
import subprocess

import wine


def _screenshot_tool():
    path = os.path.join(wine.ROOT, "tools", "screenshot")
    loader = importlib.machinery.SourceFileLoader("screenshot_tool", path)
    mod = importlib.util.module_from_spec(importlib.util.spec_from_loader("screenshot_tool", loader))
    loader.exec_module(mod)
    return mod


shot_tool = _screenshot_tool()


class Picture:
    """RGB pixels of a picture file, read through ImageMagick."""

    def __init__(self, path):
        w, h = subprocess.run(["identify", "-format", "%w %h", path + "[0]"], check=True,
                              stdout=subprocess.PIPE, text=True).stdout.split()
        self.w, self.h = int(w), int(h)
        self.data = subprocess.run(["convert", path + "[0]", "-depth", "8", "rgb:-"], check=True,
                                   stdout=subprocess.PIPE).stdout

    def px(self, x, y):
        i = (int(y) * self.w + int(x)) * 3
        return tuple(self.data[i:i + 3])

    def difference(self, other, points):
        """Mean absolute difference per channel over the given points."""
        total = 0
        for x, y in points:
            total += sum(abs(a - b) for a, b in zip(self.px(x, y), other.px(x, y)))
        return total / (3.0 * len(points))


def near(a, b, tol):
    return all(abs(x - y) <= tol for x, y in zip(a, b))
