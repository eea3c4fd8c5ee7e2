"""The skin package in a real window: screenshots under Xvfb at 100 and 150
percent checked at known points, the DPI picture variant, a skin with a
missing picture, a malformed layout or no layout at all, and installers
packed with corrupt skins, which end at once with the skin failure."""
import os
import shutil
import struct
import subprocess
import time
import zipfile

import pytest

import wine
from waiting import WaitTimeout, wait_until
from screens import Picture, near, shot_tool
from ketra_names import EXIT_CODES as EXIT
from ketra_names import RESOURCES as RES

SKIN = os.path.join(wine.ROOT, "skin")
VIEWER = os.path.join(wine.HARNESS, "skin_viewer.exe")
SHOTS = os.path.join(wine.BUILD, "screenshots")
FOLDER = "C:\\Program Files\\Lumo Calendar"


def inside(rc, fx, fy):
    """A point at fractions of a control rectangle."""
    l, t, r, b = rc
    return l + (r - l) * fx, t + (b - t) * fy


def skin_zip(tmp_path, folder=SKIN, drop=(), replace=None):
    """The skin zipped as the packer does, less some files, with some replaced."""
    out = str(tmp_path / "skin.zip")
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for base, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                rel = os.path.relpath(os.path.join(base, name), folder).replace(os.sep, "/")
                if any(rel.startswith(d) for d in drop):
                    continue
                if replace and rel in replace:
                    z.writestr(rel, replace[rel])
                else:
                    z.write(os.path.join(base, name), rel)
    return out


@pytest.fixture(scope="module")
def installer(tmp_path_factory):
    d = tmp_path_factory.mktemp("pack")
    s = d / "settings.lua"
    s.write_text('global_install_path = "C:\\\\Program Files\\\\Lumo"\n', encoding="utf-8")
    i = d / "install.lua"
    i.write_text("function KetraSE_BeforeInit() end\n", encoding="utf-8")
    return wine.pack(str(d / "setup.exe"), str(s), str(i), skin=SKIN)


def skin_resource_names():
    """The skin resource's name as 7-Zip lists it: under a language folder once
    the resources are in more than one language (the string tables are)."""
    name = "%s/%d" % (RES.kSkinResourceType, RES.kSkinResourceId)
    return [".rsrc/" + name, ".rsrc/*/" + name]


def test_installer_skin_resource_is_deflated(installer):
    """The packer stores the skin as resource ZIP/249, every file deflated."""
    res = os.path.join(os.path.dirname(installer), "res")
    subprocess.run(["7zz", "e", "-tPE", "-y", "-o" + res, installer] + skin_resource_names(),
                   stdout=subprocess.DEVNULL, check=True)
    found = [os.path.join(res, f) for f in os.listdir(res)]
    assert len(found) == 1, found
    with zipfile.ZipFile(found[0]) as z:
        infos = z.infolist()
        names = {i.filename for i in infos}
        assert {"Layout/Layout.xml", "font.xml", "Image/BkViewInit.png", "Image/BkViewInit@150.png",
                "Image/BtnInstall.svg", "Image/QRCode_appdownload.bmp"} <= names
        assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in infos)


@pytest.mark.parametrize("scale", [100, 150])
def test_first_view_screenshot(installer, tmp_path, scale):
    os.makedirs(SHOTS, exist_ok=True)
    out = os.path.join(SHOTS, "first-view-%d.png" % scale)
    info = shot_tool.shoot(installer, out, scale=scale, path_text=FOLDER, build_dir=wine.BUILD)
    c = info["controls"]
    shot = Picture(out)
    s = scale / 100.0
    assert (shot.w, shot.h) == (round(548 * s), round(400 * s))

    # The view's background is the picture for this scale, copied pixel for
    # pixel where no control lies (the art at the top, a plain spot below).
    bk = Picture(os.path.join(SKIN, "Image", "BkViewInit%s.png" % ("" if scale == 100 else "@%d" % scale)))
    spots = [(0.30, 0.20), (0.36, 0.30), (0.50, 0.25), (0.60, 0.33), (0.75, 0.12), (0.10, 0.95), (0.90, 0.60)]
    for fx, fy in spots:
        x, y = shot.w * fx, shot.h * fy
        assert near(shot.px(x, y), bk.px(x, y), 3), (fx, fy, shot.px(x, y), bk.px(x, y))

    # The install button's face: the green of its normal state, white text in the middle.
    x, y = inside(c["BtnInstall"], 0.08, 0.5)
    r, g, b = shot.px(x, y)
    assert 0x17 - 8 <= r <= 0x27 + 8 and 0xB8 - 8 <= g <= 0xD0 + 8 and 0x73 - 8 <= b <= 0x8A + 8, (r, g, b)
    l, t, rr, bb = c["BtnInstall"]
    whites = sum(1 for xx in range(l + (rr - l) // 3, rr - (rr - l) // 3) for yy in range(t + 5, bb - 5)
                 if min(shot.px(xx, yy)) > 235)
    assert whites > 20 * s * s, whites

    # All three options are ticked: their box is filled green, not white.
    for name in ("CheckLicence", "CheckDesktopLaunch", "CheckAutoStartup1"):
        l, t, _, _ = c[name]
        px = shot.px(l + 3 * s, t + 4 * s)
        assert px[1] > 150 and px[0] < 110 and px[2] < 160, (name, px)

    # The folder box shows text: dark pixels in its typing area.
    l, t, r, b = c["EditInstallPath"]
    dark = sum(1 for xx in range(l + int(15 * s), l + int(200 * s)) for yy in range(t + int(8 * s), b - int(8 * s))
               if max(shot.px(xx, yy)) < 120)
    assert dark > 40 * s * s, dark
    # The caption buttons are drawn.
    for name in ("minbtn", "BtnClose"):
        l, t, r, b = c[name]
        assert any(max(shot.px(xx, yy)) < 160 for xx in range(l, r) for yy in range(t, b)), name


def test_pointer_over_controls_shows_hot_states_and_tooltips(installer, tmp_path):
    """The mouse as X moves it: the install button turns to its hot face, the
    folder box to its focused/hot frame, and the close button shows its tip."""
    xvfb = shot_tool.Xvfb()
    prefix = wine.Prefix("hover")
    try:
        shot_tool.use_x11(prefix, xvfb.display, 100)
        first = str(tmp_path / "first.png")
        info = shot_tool.shoot(installer, first, prefix=prefix, keep_running=True, build_dir=wine.BUILD)
        wl, wt, wr, wb = info["window"]
        c = info["controls"]
        normal = Picture(first)

        def hover(name, fx=0.5, fy=0.5, settle=0.8):
            x, y = inside(c[name], fx, fy)
            xvfb.warp(wl + x, wt + y)
            time.sleep(settle)
            out = str(tmp_path / ("hover-%s.png" % name))
            shot_tool.grab(xvfb.display, (wl, wt, wr, wb + 40), out)
            return Picture(out)

        pic = hover("BtnInstall")
        x, y = inside(c["BtnInstall"], 0.08, 0.5)
        # The hot face is the lighter green of the second state.
        assert near(pic.px(x, y), (0x3A, 0xDE, 0x99), 14), pic.px(x, y)
        assert not near(normal.px(x, y), (0x3A, 0xDE, 0x99), 6), normal.px(x, y)

        pic = hover("EditInstallPath", 0.3, 0.5)
        l, t, r, b = c["EditInstallPath"]
        frame = pic.px(l + 100, t + 1)  # the box's top edge
        assert frame[1] > frame[0] + 60, frame  # green when hot
        assert not normal.px(l + 100, t + 1)[1] > normal.px(l + 100, t + 1)[0] + 60

        pic = hover("BtnClose", settle=2.0)
        l, t, r, b = c["BtnClose"]
        # A tooltip window appears near the pointer: a white box with text
        # below the button, where the window has its picture otherwise.
        region = [pic.px(x, y) for x in range(max(l - 60, 0), min(r + 60, pic.w)) for y in range(b + 2, min(b + 40, pic.h))]
        grey_text = [p for p in region if near(p, (0x8B, 0x89, 0x89), 40) and max(p) - min(p) < 16]
        assert len(grey_text) > 10, len(grey_text)
    finally:
        prefix.close()
        xvfb.close()


def test_150_percent_uses_the_150_variant_not_the_base_scaled(tmp_path):
    """A skin whose @150 background is a flat colour unlike the base one."""
    skin = str(tmp_path / "skin")
    shutil.copytree(SKIN, skin)
    subprocess.run(["convert", "-size", "823x601", "xc:#3366CC", "PNG32:" + os.path.join(skin, "Image", "BkViewInit@150.png")],
                   check=True)
    for scale, want in ((150, (0x33, 0x66, 0xCC)), (100, None)):
        out = str(tmp_path / ("v%d.png" % scale))
        shot_tool.shoot(skin, out, scale=scale, build_dir=wine.BUILD)
        px = Picture(out).px(10, Picture(out).h - 10)
        if want:
            assert near(px, want, 2), px
        else:
            assert not near(px, (0x33, 0x66, 0xCC), 40), px


def _viewer(prefix, zip_path, ready):
    return prefix.start(VIEWER, [prefix.z_path(zip_path), "/ready", prefix.z_path(ready)])


def _wait(path, proc, timeout=60):
    try:
        return wait_until(lambda: os.path.exists(path), timeout, what=path, alive=proc)
    except WaitTimeout:
        return False


def test_missing_picture_is_traced_and_the_window_still_works(prefix, tmp_path):
    zip_path = skin_zip(tmp_path, drop=("Image/BkViewInit", "Image/BtnInstall.svg"))
    prefix.start_traces()
    ready = str(tmp_path / "ready.txt")
    proc = _viewer(prefix, zip_path, ready)
    assert _wait(ready, proc), "no window"
    lines = open(ready).read().splitlines()
    assert any(l.startswith("BtnInstall ") for l in lines)
    assert proc.poll() is None
    traces = prefix.xm_traces()
    assert any("Image/BkViewInit.png" in t and "not in archive" in t for t in traces), traces
    assert any("Image/BtnInstall.svg" in t for t in traces), traces
    # Traced once each, not at every paint.
    assert sum("Image/BtnInstall.svg" in t for t in traces) == 1, traces


def test_malformed_layout_is_traced_and_leaves_an_empty_window(prefix, tmp_path):
    zip_path = skin_zip(tmp_path, replace={"Layout/Layout.xml": "<Window size='548,400'><Container><Button name='x'"})
    prefix.start_traces()
    ready = str(tmp_path / "ready.txt")
    proc = _viewer(prefix, zip_path, ready)
    assert _wait(ready, proc), "no window"
    assert proc.poll() is None
    traces = prefix.xm_traces()
    assert any(t.startswith("layout malformed at offset") for t in traces), traces
    assert any("an empty window is shown" in t for t in traces), traces


def test_missing_layout_ends_the_run_cleanly(prefix, tmp_path):
    zip_path = skin_zip(tmp_path, drop=("Layout/",))
    prefix.start_traces()
    rc = prefix.run(VIEWER, [prefix.z_path(zip_path)], timeout=60)
    assert rc == 4
    traces = prefix.xm_traces()
    assert any("Layout/Layout.xml" in t and "not in archive" in t for t in traces), traces
    assert any(t.startswith("no layout Layout/Layout.xml") for t in traces), traces


def _deep_groups(n):
    return '<svg width="16" height="16">' + "<g>" * n + '<rect width="16" height="16"/>' + "</g>" * n + "</svg>"


def _skin_zip_in(exe):
    """The offset and bytes of the skin ZIP inside a packed installer."""
    res = exe + ".res"
    subprocess.run(["7zz", "e", "-tPE", "-y", "-o" + res, exe] + skin_resource_names(),
                   stdout=subprocess.DEVNULL, check=True)
    zip_bytes = open(os.path.join(res, os.listdir(res)[0]), "rb").read()
    data = bytearray(open(exe, "rb").read())
    at = data.find(zip_bytes)
    assert at > 0 and data.find(zip_bytes, at + 1) < 0
    return data, at, zip_bytes


def _central_entries(zip_bytes):
    end = zip_bytes.rfind(b"PK\x05\x06")
    count, _, cd = struct.unpack_from("<HII", zip_bytes, end + 10)
    entries, p = {}, cd
    for _ in range(count):
        n, x, c = struct.unpack_from("<HHH", zip_bytes, p + 28)
        entries[zip_bytes[p + 46:p + 46 + n].decode()] = p
        p += 46 + n + x + c
    return end, entries


def _damage_entry_data(data, at, zip_bytes):
    _, entries = _central_entries(zip_bytes)
    local = struct.unpack_from("<I", zip_bytes, entries["Image/BtnInstall.svg"] + 42)[0]
    n, x = struct.unpack_from("<HH", zip_bytes, local + 26)
    data[at + local + 30 + n + x + 2] ^= 0x55  # inside the deflate stream


def _claim_beyond_entry_limit(data, at, zip_bytes):
    _, entries = _central_entries(zip_bytes)
    struct.pack_into("<I", data, at + entries["font.xml"] + 24, (64 << 20) + 1)


def _claim_beyond_archive_limit(data, at, zip_bytes):
    _, entries = _central_entries(zip_bytes)
    for p in list(entries.values())[:3]:
        struct.pack_into("<I", data, at + p + 24, 64 << 20)


def _directory_out_of_range(data, at, zip_bytes):
    end, _ = _central_entries(zip_bytes)
    struct.pack_into("<I", data, at + end + 16, 0x7FFFFFF0)


_BOMB = '<P><Include source="Layout/bomb.xml"/><Include source="Layout/bomb.xml"/></P>'

# (case, files of the skin folder replaced or added, damage to the packed ZIP)
CORRUPT_SKINS = [
    ("svg-number-after-z", {"Image/BtnInstall.svg": '<svg width="864" height="38"><path d="M0 0Z1"/></svg>'}, None),
    ("svg-deep-groups", {"Image/BkPath.svg": _deep_groups(200000)}, None),
    ("svg-width-nan", {"Image/BtnMin.svg": '<svg width="nan" height="16"><rect width="16" height="16"/></svg>'}, None),
    ("layout-include-breadth", {"Layout/bomb.xml": _BOMB}, None),
    ("zip-entry-checksum", {}, _damage_entry_data),
    ("zip-entry-beyond-limit", {}, _claim_beyond_entry_limit),
    ("zip-entries-beyond-limit", {}, _claim_beyond_archive_limit),
    ("zip-directory-out-of-range", {}, _directory_out_of_range),
]


@pytest.mark.parametrize("case, files, damage", CORRUPT_SKINS, ids=[c[0] for c in CORRUPT_SKINS])
def test_installer_with_a_corrupt_skin_ends_with_the_skin_failure(prefix, tmp_path, case, files, damage):
    skin = str(tmp_path / "skin")
    shutil.copytree(SKIN, skin)
    for rel, text in files.items():
        with open(os.path.join(skin, rel), "w", encoding="utf-8") as f:
            f.write(text)
    if case == "layout-include-breadth":
        layout = os.path.join(skin, "Layout", "Layout.xml")
        text = open(layout, encoding="utf-8").read()
        open(layout, "w", encoding="utf-8").write(
            text.replace('<Include source="font.xml" />', '<Include source="font.xml" /><Include source="Layout/bomb.xml" />', 1))
    d = tmp_path / "pack"
    d.mkdir()
    s = d / "settings.lua"
    s.write_text('global_install_path = "C:\\\\Program Files\\\\Lumo"\n', encoding="utf-8")
    i = d / "install.lua"
    i.write_text("function KetraSE_BeforeInit() end\n", encoding="utf-8")
    exe = wine.pack(str(d / "setup.exe"), str(s), str(i), skin=skin)
    if damage:
        data, at, zip_bytes = _skin_zip_in(exe)
        damage(data, at, zip_bytes)
        open(exe, "wb").write(data)
    prefix.start_traces()
    # A hang (the window waiting, a parser looping) runs into the timeout.
    assert prefix.run(prefix.put(exe), timeout=90) == EXIT.kExitSkinFailed
    traces = prefix.xm_traces()
    assert any(t.startswith("skin archive corrupt: ") or t.startswith("skin archive unusable: ") for t in traces), traces


def test_text_a_face_cannot_draw_is_drawn_with_one_that_can(tmp_path):
    """A Latin face (Wine's Tahoma) given Chinese text: the label is drawn
    with a face that has the glyphs, as if the skin had named it, not as boxes."""
    layout = ('<Window size="300,80"><Include source="font.xml"/><TabLayout name="TabMain">'
              '<VerticalLayout bkcolor="#FFFFFFFF"><Label text="您已安装成功，欢迎使用" height="40" font="1" '
              'textcolor="#FF000000" align="center"/></VerticalLayout></TabLayout></Window>')
    pictures = {}
    for face in ("Tahoma", "WenQuanYi Micro Hei"):
        skin = tmp_path / face.replace(" ", "")
        (skin / "Layout").mkdir(parents=True)
        (skin / "Layout" / "Layout.xml").write_text(layout, encoding="utf-8")
        (skin / "font.xml").write_text('<Fonts><Font id="0" name="%s" size="12" default="true"/>'
                                       '<Font id="1" name="%s" size="18"/></Fonts>' % (face, face), encoding="utf-8")
        out = str(tmp_path / ("%s.png" % skin.name))
        shot_tool.shoot(str(skin), out, scale=100, build_dir=wine.BUILD)
        pictures[face] = Picture(out)
    fallback, named = pictures["Tahoma"], pictures["WenQuanYi Micro Hei"]
    points = [(x, y) for x in range(20, 280) for y in range(4, 40)]
    ink = [p for p in points if max(named.px(*p)) < 128]
    assert len(ink) > 300, len(ink)
    assert sum(1 for p in points if max(fallback.px(*p)) < 128) > 300
    assert fallback.difference(named, points) < 8, fallback.difference(named, points)
