"""The skin folder as the ZIP resource, and its languages: the string
tables Lang/<tag>.xml and the ids its layout files name ("%{id}", see
docs/skin.md)."""
import os
import re
import time
import xml.etree.ElementTree as ET
import zipfile

from .errors import PackError
from .settings import HOST_LANGUAGES
from .settings import offered_languages as languages_offered_with

# The skin package's layout file; a folder without it is not a skin.
SKIN_LAYOUT = "Layout/Layout.xml"
ZIP_EPOCH = 315532800  # 1980-01-01, the earliest time a ZIP entry can hold

# The languages the installer's host speaks, in the order it falls back
# (its own Simplified Chinese first). A skin's table for any other tag could
# never be chosen.
KNOWN_LANGUAGES = HOST_LANGUAGES
LANG_FOLDER = "Lang"
# A text, tooltip or accname naming a string id: the whole value, as the
# toolkit reads it (src/ui/skin_strings.h).
REFERENCE = re.compile(r"%\{([A-Za-z0-9_.-]+)\}\Z")
TEXT_ATTRIBUTES = ("text", "tooltip", "accname")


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


def _known_tag(tag):
    for known in KNOWN_LANGUAGES:
        if known.lower() == tag.lower():
            return known
    return None


def _parse(full, rel):
    try:
        return ET.parse(full).getroot()
    except ET.ParseError as e:
        raise PackError("skin file '%s' is not well-formed XML: %s" % (rel, e))
    except OSError as e:
        raise PackError("skin file '%s' is unreadable: %s" % (full, e.strerror))


def string_tables(src):
    """{tag: {id: text}} of the skin's Lang/<tag>.xml, each checked: a tag the
    host knows, a <Strings> root of <String id="..."> elements, no id twice."""
    folder = os.path.join(src, LANG_FOLDER)
    tables = {}
    if not os.path.isdir(folder):
        return tables
    for name in sorted(os.listdir(folder)):
        rel = "%s/%s" % (LANG_FOLDER, name)
        full = os.path.join(folder, name)
        if not os.path.isfile(full) or not name.lower().endswith(".xml"):
            raise PackError("skin '%s': %s is no string table (only Lang/<tag>.xml files belong there)" % (src, rel))
        tag = _known_tag(name[:-4])
        if tag is None:
            raise PackError("skin '%s': %s is for the language '%s', which the installer does not speak "
                            "(it speaks %s)" % (src, rel, name[:-4], ", ".join(KNOWN_LANGUAGES)))
        if tag in tables:
            raise PackError("skin '%s': two string tables for %s" % (src, tag))
        root = _parse(full, rel)
        if root.tag != "Strings":
            raise PackError("skin '%s': %s has the root <%s>, not <Strings>" % (src, rel, root.tag))
        table = {}
        for e in root:
            ident = e.get("id", "")
            if e.tag != "String" or not ident:
                raise PackError("skin '%s': %s holds <%s%s>; a table holds only <String id=\"...\"> elements"
                                % (src, rel, e.tag, "" if ident else " without an id"))
            if ident in table:
                raise PackError("skin '%s': %s gives the id '%s' twice" % (src, rel, ident))
            table[ident] = "".join(e.itertext())
        tables[tag] = table
    return tables


def skin_languages(src):
    """The languages of the skin's string tables, in the host's order; empty
    when the skin has none (its texts are then shown as written)."""
    tables = string_tables(src)
    return [t for t in KNOWN_LANGUAGES if t in tables]


def offered_languages(src):
    """The languages a build with this skin offers: those of its tables, or,
    for a skin without tables, every language the host speaks."""
    return languages_offered_with(skin_languages(src))


def named_ids(src):
    """{id: first place it is named} over the skin's XML files outside Lang/,
    and the font faces named per language ({(file, tag)}), checked."""
    ids = {}
    for rel, full in skin_entries(src):
        if not rel.lower().endswith(".xml") or rel.split("/")[0].lower() == LANG_FOLDER.lower():
            continue
        for e in _parse(full, rel).iter():
            for attr in TEXT_ATTRIBUTES:
                m = REFERENCE.match(e.get(attr, ""))
                if m:
                    ids.setdefault(m.group(1), "%s (<%s%s> %s)" % (
                        rel, e.tag, " name=\"%s\"" % e.get("name") if e.get("name") else "", attr))
            if e.tag == "Font":
                for attr in e.keys():
                    if attr.startswith("name.") and _known_tag(attr[5:]) is None:
                        raise PackError("skin '%s': %s gives a face for '%s', which the installer does not speak "
                                        "(it speaks %s)" % (src, rel, attr[5:], ", ".join(KNOWN_LANGUAGES)))
    return ids


def check_languages(src):
    """Every id the layout names exists in every table the skin offers; the
    offered languages."""
    tables = string_tables(src)
    ids = named_ids(src)
    if ids and not tables:
        first = sorted(ids)[0]
        raise PackError("skin '%s' names string ids (%s in %s) but has no string table %s/<tag>.xml"
                        % (src, first, ids[first], LANG_FOLDER))
    missing = ["%s, named in %s, is missing from %s/%s.xml" % (i, ids[i], LANG_FOLDER, tag)
               for tag in KNOWN_LANGUAGES if tag in tables for i in sorted(ids) if i not in tables[tag]]
    if missing:
        raise PackError("skin '%s': string ids missing from a language the build offers:\n  %s"
                        % (src, "\n  ".join(missing)))
    return offered_languages(src)
