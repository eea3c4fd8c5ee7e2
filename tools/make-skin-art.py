#!/usr/bin/env python3
"""Draws the skin's raster pictures (skin/Image/*.png and the .bmp) with
ImageMagick, at every scale the skin carries: the base file for 100 percent
and @125, @150, @175 and @200 variants. Every shape is drawn at the target
scale, not resampled, so each variant is sharp. The output is reproducible
(no time stamps); run it again after changing the art and commit the result.

usage: tools/make-skin-art.py [SKIN_DIR]   (default: skin/ beside tools/)
"""
import os
import random
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
SCALES = [(1.0, ""), (1.25, "@125"), (1.5, "@150"), (1.75, "@175"), (2.0, "@200")]
GREEN, GREEN_DARK, INK, MUTED = "#1FC880", "#12A466", "#333333", "#6F7A75"
PNG_OPTS = ["-strip", "-define", "png:exclude-chunks=date,time", "+set", "date:create", "+set", "date:modify"]


class Canvas:
    """ImageMagick drawing in design pixels, scaled by s."""

    def __init__(self, w, h, s, background):
        self.s = s
        self.size = (w, h)
        self.args = ["-size", "%dx%d" % (w, h)] + background

    def n(self, v):
        return "%.2f" % (v * self.s)

    def rect(self, x0, y0, x1, y1, r, fill, stroke="none", sw=0):
        self.args += ["-fill", fill, "-stroke", stroke, "-strokewidth", self.n(sw),
                      "-draw", "roundrectangle %s,%s %s,%s %s,%s" % (self.n(x0), self.n(y0), self.n(x1), self.n(y1), self.n(r), self.n(r))]

    def circle(self, cx, cy, r, fill, stroke="none", sw=0):
        self.args += ["-fill", fill, "-stroke", stroke, "-strokewidth", self.n(sw),
                      "-draw", "circle %s,%s %s,%s" % (self.n(cx), self.n(cy), self.n(cx + r), self.n(cy))]

    def line(self, pts, stroke, sw):
        d = " ".join("%s,%s" % (self.n(x), self.n(y)) for x, y in pts)
        self.args += ["-fill", "none", "-stroke", stroke, "-strokewidth", self.n(sw),
                      "-draw", "stroke-linecap round stroke-linejoin round polyline " + d]

    def text(self, x, y, size, color, text, weight=None, anchor="left"):
        """Text whose baseline starts at (x, y); anchor 'center' centres it on x."""
        args = ["-stroke", "none", "-fill", color, "-font", FONT, "-pointsize", self.n(size)]
        if anchor == "center":
            args += ["-gravity", "North", "-annotate", "%+.2f%+.2f" % ((x - self.size[0] / self.s / 2) * self.s, (y - size * 0.88) * self.s)]
        else:
            args += ["-gravity", "NorthWest", "-annotate", "%+.2f%+.2f" % (x * self.s, (y - size * 0.88) * self.s)]
        self.args += args + [text, "-gravity", "NorthWest"]

    def save(self, path):
        tmp = path + ".tmp" + os.path.splitext(path)[1]
        fmt = "BMP3:" if path.endswith(".bmp") else "PNG32:"
        subprocess.run(["convert"] + self.args + PNG_OPTS + [fmt + tmp], check=True)
        os.replace(tmp, path)


def sized(w, h, s):
    # Variants are rounded up a pixel, as the skin has always had them.
    return (w, h) if s == 1.0 else (int(w * s) + 1, int(h * s) + 1)


def calendar_card(c, x, y, w, h, day, header=GREEN):
    c.rect(x + 1, y + 3, x + w + 1, y + h + 3, 10, "#00000014")
    c.rect(x, y, x + w, y + h, 10, "#FFFFFF")
    c.rect(x, y, x + w, y + h * 0.3, 10, header)
    c.args += ["-fill", header, "-stroke", "none", "-draw",
               "rectangle %s,%s %s,%s" % (c.n(x), c.n(y + h * 0.3 - 10), c.n(x + w), c.n(y + h * 0.3))]
    for rx in (x + w * 0.3, x + w * 0.7):
        c.rect(rx - 2.5, y - 6, rx + 2.5, y + 8, 2.5, "#FFFFFF", "#00000022", 1)
    c.text(x + w / 2, y + h * 0.86, h * 0.44, header, day, anchor="center")


def bk_view_init(path, s):
    w, h = sized(548, 400, s)
    c = Canvas(w, h, s, ["gradient:#E4F6EE-#FFFFFF"])
    c.circle(500, 10, 110, "#D4F1E3AA")
    c.circle(40, 250, 70, "#EEF9F4")
    c.circle(520, 300, 40, "#F1FAF6")
    # Brand at the top left, in the drag area.
    c.rect(18, 14, 34, 30, 4, GREEN)
    c.rect(21, 19, 31, 27, 1.5, "#FFFFFF")
    c.text(40, 27, 12, INK, "露莫桌面日历")
    calendar_card(c, 150, 74, 80, 80, "15")
    c.text(252, 112, 26, INK, "露莫桌面日历")
    c.text(253, 140, 14, MUTED, "把每一天安排得井井有条")
    c.save(path)


INSTALL_THEMES = [
    ("#1FC880", "#0E9E9A", "日程提醒，从不错过", "重要日子提前提醒，安排一目了然"),
    ("#17B7A0", "#1C7FC8", "待办清单，轻松管理", "把要做的事写下来，完成一项勾一项"),
    ("#2A9BD6", "#5A63D8", "多端同步，随时查看", "电脑、手机数据实时同步"),
]


def install_bk(path, s, index):
    top, bottom, title, sub = INSTALL_THEMES[index]
    w, h = sized(548, 400, s)
    c = Canvas(w, h, s, ["gradient:%s-%s" % (top, bottom)])
    c.circle(470, 40, 120, "#FFFFFF14")
    c.circle(60, 330, 90, "#FFFFFF10")
    if index == 0:
        calendar_card(c, 226, 92, 96, 96, "28", header="#FF8A5B")
        c.circle(340, 100, 16, "#FFD166")
        c.line([(334, 100), (340, 100), (340, 92)], "#7A5A00", 2)
    elif index == 1:
        c.rect(214, 86, 334, 196, 12, "#FFFFFF")
        for i, done in enumerate((True, True, False)):
            y = 112 + i * 30
            if done:
                c.circle(238, y, 8, GREEN)
                c.line([(234, y), (237.5, y + 3.5), (242.5, y - 3)], "#FFFFFF", 2)
                c.line([(256, y), (310, y)], "#C9D3CF", 4)
            else:
                c.circle(238, y, 7.5, "#FFFFFF", "#B8C3BE", 1.5)
                c.line([(256, y), (296, y)], "#7C8884", 4)
    else:
        c.rect(196, 92, 326, 176, 8, "#FFFFFF")
        c.rect(204, 100, 318, 168, 4, "#E8F4FD")
        c.rect(248, 176, 274, 188, 0, "#FFFFFF")
        c.rect(232, 188, 290, 193, 2.5, "#FFFFFF")
        c.rect(312, 118, 352, 194, 7, "#FFFFFF")
        c.rect(316, 126, 348, 184, 3, "#E8F4FD")
        c.line([(224, 120), (270, 120)], "#2A9BD6", 5)
        c.line([(224, 136), (290, 136)], "#9CC8EA", 5)
        c.line([(322, 140), (342, 140)], "#2A9BD6", 4)
    c.text(274, 248, 22, "#FFFFFF", title, anchor="center")
    c.text(274, 276, 14, "#FFFFFFD8", sub, anchor="center")
    c.save(path)


def bk_view_complete(path, s):
    w, h = sized(548, 400, s)
    c = Canvas(w, h, s, ["gradient:#E9F8F1-#FFFFFF"])
    c.circle(510, 0, 90, "#D9F3E6")
    c.circle(30, 380, 60, "#F1FAF6")
    c.save(path)


def check_states(path, s):
    t = {1.0: 14, 1.25: 18, 1.5: 21, 1.75: 25, 2.0: 28}[s]
    k = t / 14.0
    c = Canvas(t * 6, t, 1.0, ["xc:none"])
    states = [("#FFFFFF", "#C5CCC9", False), ("#FFFFFF", GREEN, False), ("#E3F8EE", GREEN, False),
              (GREEN, GREEN, True), ("#3ADE99", "#3ADE99", True), (GREEN_DARK, GREEN_DARK, True)]
    for i, (fill, border, tick) in enumerate(states):
        x = i * t
        c.rect(x + 0.5 * k, 0.5 * k, x + t - 0.5 * k - 1 + 0.5, t - 0.5 * k - 1 + 0.5, 3 * k, fill, border, 1 * k)
        if tick:
            c.line([(x + 3.5 * k, 7 * k), (x + 6 * k, 9.7 * k), (x + 10.5 * k, 4.6 * k)], "#FFFFFF", 1.7 * k)
    c.save(path)


def logo(path, s):
    t = int(round(16 * s))
    c = Canvas(t, t, t / 16.0, ["xc:none"])
    c.rect(0.5, 0.5, 15.5, 15.5, 3.5, GREEN)
    c.rect(3, 5, 13, 13, 1.5, "#FFFFFF")
    c.rect(5, 7.5, 7, 9.5, 0.5, GREEN)
    c.rect(9, 7.5, 11, 9.5, 0.5, "#9BE3C2")
    c.rect(4.5, 2.5, 6, 6, 0.7, "#FFFFFF")
    c.rect(10, 2.5, 11.5, 6, 0.7, "#FFFFFF")
    c.save(path)


def code_picture(path, size, seed, accent):
    """A decorative two-dimensional code: finder squares and seeded modules
    (not an encoded link)."""
    n, q = 29, 2  # modules and quiet zone
    m = size / float(n + 2 * q)
    c = Canvas(size, size, 1.0, ["xc:#FFFFFF"])
    rnd = random.Random(seed)

    def finder(r, col):
        x, y = (col + q) * m, (r + q) * m
        c.rect(x, y, x + 7 * m, y + 7 * m, m * 0.8, INK)
        c.rect(x + m, y + m, x + 6 * m, y + 6 * m, m * 0.5, "#FFFFFF")
        c.rect(x + 2 * m, y + 2 * m, x + 5 * m, y + 5 * m, m * 0.5, accent)

    blocked = lambda r, col: (r < 8 and col < 8) or (r < 8 and col >= n - 8) or (r >= n - 8 and col < 8) \
        or (11 <= r <= 17 and 11 <= col <= 17)
    for r in range(n):
        for col in range(n):
            if not blocked(r, col) and rnd.random() < 0.5:
                x, y = (col + q) * m, (r + q) * m
                c.rect(x + m * 0.08, y + m * 0.08, x + m * 0.92, y + m * 0.92, m * 0.25, INK)
    finder(0, 0)
    finder(0, n - 7)
    finder(n - 7, 0)
    mid = (q + 14.5) * m
    c.rect(mid - 3 * m, mid - 3 * m, mid + 3 * m, mid + 3 * m, m, accent)
    c.rect(mid - 1.8 * m, mid - 1.2 * m, mid + 1.8 * m, mid + 1.8 * m, m * 0.4, "#FFFFFF")
    c.save(path)


def main():
    skin = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "skin")
    img = os.path.join(skin, "Image")
    os.makedirs(img, exist_ok=True)
    for s, suffix in SCALES:
        bk_view_init(os.path.join(img, "BkViewInit%s.png" % suffix), s)
        for i in range(3):
            install_bk(os.path.join(img, "InstallBk%d%s.png" % (i, suffix)), s, i)
        bk_view_complete(os.path.join(img, "BkViewComplete%s.png" % suffix), s)
        check_states(os.path.join(img, "CheckLicence%s.png" % suffix), s)
        logo(os.path.join(img, "logo%s.png" % suffix), s)
    code_picture(os.path.join(img, "QuickMark.png"), 396, 7, GREEN)
    code_picture(os.path.join(img, "QRCode_appdownload.bmp"), 312, 11, "#2A9BD6")


if __name__ == "__main__":
    main()
