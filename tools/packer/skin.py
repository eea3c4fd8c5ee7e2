"""The skin folder as the ZIP resource."""
import os
import time
import zipfile

from .errors import PackError

# The skin package's layout file; a folder without it is not a skin.
SKIN_LAYOUT = "Layout/Layout.xml"
ZIP_EPOCH = 315532800  # 1980-01-01, the earliest time a ZIP entry can hold


def check_skin(src):
    if not os.path.isdir(src):
        raise PackError("skin folder '%s' is missing" % src)
    if not os.path.isfile(os.path.join(src, *SKIN_LAYOUT.split("/"))):
        raise PackError("skin folder '%s' has no %s: not a skin package" % (src, SKIN_LAYOUT))


def skin_entries(src):
    entries = []
    for base, dirs, files in os.walk(src):
        for name in files:
            full = os.path.join(base, name)
            entries.append((os.path.relpath(full, src).replace(os.sep, "/"), full))
    return sorted(entries)


def make_skin(src, out, epoch):
    check_skin(src)
    # Sorted names, one fixed time and fixed attributes: the ZIP depends on the
    # files' contents only.
    stamp = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for rel, full in skin_entries(src):
            info = zipfile.ZipInfo(rel, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0
            try:
                with open(full, "rb") as f:
                    data = f.read()
            except OSError as e:
                raise PackError("skin file '%s' is unreadable: %s" % (full, e.strerror))
            z.writestr(info, data, compresslevel=9)
