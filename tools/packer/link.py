"""The resource script, windres and the link of the installer."""
import hashlib
import os

from .names import RES, ROOT
from .util import run

LANG_ZH_CN = "LANGUAGE 0x04, 0x02"  # 2052
UI_TEXT_RC = os.path.join(ROOT, "src", "base", "lang", "ui_text.rc")
# The script chunks by resource name, with the option naming each source.
CHUNKS = ((RES.kSettingsChunkName, "settings"), (RES.kInstallChunkName, "install"),
          (RES.kUninstallChunkName, "uninstall"))


def rc_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '""') + '"'


def write_rc(path, files, version, info, extra):
    """version: the four numbers; info: the version resource's texts and language."""
    vtext = ".".join(str(x) for x in version)
    lang = info["language"]
    lines = ["#include <windows.h>", "#pragma code_page(65001)", LANG_ZH_CN, ""]
    lines.append("128 ICON %s" % rc_string(files["icon"]))
    lines.append("1 RT_MANIFEST %s" % rc_string(files["manifest"]))
    for name, key in CHUNKS:
        if key in files:
            lines.append('%s %s %s' % (name, RES.kScriptResourceType, rc_string(files[key])))
    if "payload" in files:
        lines.append('%s %s %s' % (RES.kPayloadResourceName, RES.kPayloadResourceType, rc_string(files["payload"])))
        lines.append('%s %s %s' % (RES.kPayloadResourceName, RES.kPayloadDigestType, rc_string(files["digest"])))
    if "skin" in files:
        lines.append("%d %s %s" % (RES.kSkinResourceId, RES.kSkinResourceType, rc_string(files["skin"])))
    lines.append("%s %s %s" % (RES.kStatSettingsName, RES.kStatSettingsType, rc_string(files["stat"])))
    for rtype, rname, rfile in extra:
        lines.append("%s %s %s" % (rname, rtype, rc_string(rfile)))
    lines += [
        "",
        "LANGUAGE 0x%02x, 0x%02x" % (lang & 0x3FF, lang >> 10),
        "VS_VERSION_INFO VERSIONINFO",
        "FILEVERSION %d,%d,%d,%d" % tuple(version),
        "PRODUCTVERSION %d,%d,%d,%d" % tuple(version),
        "FILEFLAGSMASK 0x3fL", "FILEFLAGS 0x0L", "FILEOS 0x40004L", "FILETYPE 0x1L", "FILESUBTYPE 0x0L",
        "BEGIN",
        '  BLOCK "StringFileInfo"', "  BEGIN", '    BLOCK "%04x04b0"' % lang, "    BEGIN",
        '      VALUE "CompanyName", %s' % rc_string(info["company"]),
        '      VALUE "FileDescription", %s' % rc_string(info["description"]),
        '      VALUE "FileVersion", %s' % rc_string(vtext),
        '      VALUE "LegalCopyright", %s' % rc_string(info["copyright"]),
        '      VALUE "ProductName", %s' % rc_string(info["product"]),
        '      VALUE "ProductVersion", %s' % rc_string(vtext),
        "    END", "  END",
        '  BLOCK "VarFileInfo"', "  BEGIN", '    VALUE "Translation", 0x%x, 1200' % lang, "  END",
        "END", "",
        # The host's own texts in every language (they set their languages).
        "#include %s" % rc_string(UI_TEXT_RC), "",
    ]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def link(host, rc, work):
    """Compiles the resource script and links the host with it; returns the executable.

    The debug information goes to the build's symbols folder as
    installer-<digest>.debug, named by its content so that the same inputs
    still give the same installer bytes; the executable keeps only a link to it."""
    res_obj = os.path.join(work, "installer.res.o")
    run([host["windres"], "-c", "65001", "-i", rc, "-o", res_obj], "compiling resources")
    out = os.path.join(work, "installer.exe")
    # Sections start on page boundaries in the file as in memory, so
    # a loader can map the resources (the payload above all) and
    # read only the pages used, rather than copy them in at start-up.
    # win32's link launcher (tools/eh-gc-link.py) drops unreached inline functions.
    run(host.get("link_launcher", []) + [host["cxx"]] + host["flags"] + host["objects"] + [res_obj] + host["libraries"] +
        host["system_libs"] + ["-Wl,--no-insert-timestamp", "-Wl,--file-alignment,0x1000", "-o", out],
        "linking the installer")
    split_debug(host, out)
    return out


def split_debug(host, exe):
    if "symbols" not in host:  # a host description without them: strip only
        run([host.get("objcopy", "objcopy"), "--strip-all", exe], "stripping the installer")
        return
    os.makedirs(host["symbols"], exist_ok=True)
    part = os.path.join(host["symbols"], "installer.%d.part" % os.getpid())
    run([host["objcopy"], "--only-keep-debug", exe, part], "keeping the installer's debug information")
    same_header_time(exe, part)
    with open(part, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:16]
    debug = os.path.join(host["symbols"], "installer-%s.debug" % digest)
    os.replace(part, debug)
    run([host["objcopy"], "--strip-all", "--add-gnu-debuglink=" + debug, exe], "stripping the installer")
    # The section names' string table ends the file on any byte; signing pads
    # the file to 8 bytes before the certificate, and removing the signature
    # must give the unsigned bytes back.
    size = os.path.getsize(exe)
    if size % 8:
        with open(exe, "ab") as f:
            f.write(b"\0" * (8 - size % 8))


def same_header_time(exe, debug):
    """objcopy stamps the debug file's PE header with the time it ran: give it
    the installer's own time stamp (already fixed by the inputs) and no
    checksum, so that the same inputs name the same debug file, and the
    installer's link to it (name and CRC) stays the same too."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    pe = int.from_bytes(head[0x3C:0x40], "little")
    stamp = head[pe + 8:pe + 12]
    with open(debug, "r+b") as f:
        f.seek(0x3C)
        dpe = int.from_bytes(f.read(4), "little")
        f.seek(dpe)
        if f.read(4) != b"PE\0\0":
            return
        f.seek(dpe + 8)
        f.write(stamp)
        f.seek(dpe + 24 + 64)  # CheckSum, at the same place in PE32 and PE32+
        f.write(b"\0\0\0\0")
