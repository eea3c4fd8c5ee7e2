"""The host's string tables (src/base/lang/<tag>.rc): every language holds
every id of src/base/ui_text_ids.h, each text's printf placeholders agree
with the default's in order and kind, the compiled tables in the built
programs hold the source texts (UTF-8 read as such by windres), and no text
of the user interface is left as a literal in the code."""
import os
import re
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import peres  # noqa: E402

LANG_DIR = os.path.join(ROOT, "src", "base", "lang")
IDS_HEADER = os.path.join(ROOT, "src", "base", "ui_text_ids.h")
LANGUAGES = {"zh-CN": 0x0804, "en-US": 0x0409, "zh-TW": 0x0404}
DEFAULT = "zh-CN"
RT_STRING = 6

# A printf conversion: flags, width, precision, length, kind; "%%" is none.
PLACEHOLDER = re.compile(r"%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|I64|I32|z|j|t)?([diouxXeEfgGaAcsSpn]))")
CJK = re.compile("[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")


def ids():
    with open(IDS_HEADER, encoding="utf-8") as f:
        found = re.findall(r"^#define\s+(IDS_\w+)\s+(\d+)", f.read(), re.M)
    return {name: int(value) for name, value in found}


def table(tag):
    """{IDS_ name: text} of one language's resource script."""
    with open(os.path.join(LANG_DIR, tag + ".rc"), encoding="utf-8") as f:
        source = f.read()
    assert "#pragma code_page(65001)" in source, tag
    body = re.search(r"^STRINGTABLE\s*\nBEGIN\n(.*?)^END", source, re.M | re.S)
    assert body, tag
    out = {}
    for line in body.group(1).splitlines():
        if not line.strip():
            continue
        m = re.fullmatch(r'\s*(IDS_\w+)\s+"((?:[^"]|"")*)"\s*', line)
        assert m, (tag, line)
        assert m.group(1) not in out, (tag, m.group(1))
        # Only the doubled quote is an escape here: no text uses a backslash.
        assert "\\" not in m.group(2), (tag, line)
        out[m.group(1)] = m.group(2).replace('""', '"')
    return out


def placeholders(text):
    return [m.group(1) for m in PLACEHOLDER.finditer(text) if m.group(1)]


def test_every_language_holds_every_id_once():
    names = ids()
    assert len(set(names.values())) == len(names), "an id number used twice"
    for tag in LANGUAGES:
        assert set(table(tag)) == set(names), tag
        assert all(table(tag).values()), tag  # an empty text would read as missing


@pytest.mark.parametrize("tag", sorted(set(LANGUAGES) - {DEFAULT}))
def test_placeholders_agree_with_the_default(tag):
    base, other = table(DEFAULT), table(tag)
    for name, text in base.items():
        assert placeholders(other[name]) == placeholders(text), (name, text, other[name])
        # A lone % that is no conversion would be read as one by printf.
        assert "%" not in PLACEHOLDER.sub("", other[name]), (name, other[name])


def test_translations_hold_no_text_of_another_script():
    assert not [n for n, t in table("en-US").items() if CJK.search(t)]
    # Traditional texts differ from the Simplified ones where the scripts do.
    simplified, traditional = table("zh-CN"), table("zh-TW")
    assert simplified["IDS_INSTALL_TITLE_SUFFIX"] != traditional["IDS_INSTALL_TITLE_SUFFIX"]


def built_programs():
    build = os.environ.get("KETRA_BUILD") or os.path.join(ROOT, "build", "win64")
    found = []
    for arch_build in {build, os.path.join(ROOT, "build", "win32")}:
        for rel in (("companions", "bin", "Uninstall.exe"), ("installers", "minimal_setup.exe")):
            path = os.path.join(arch_build, *rel)
            if os.path.exists(path):
                found.append(path)
    return found


def compiled_strings(path, lang):
    """{id: text} of a program's RT_STRING blocks in one language."""
    out = {}
    for (rtype, block, language), data in peres.read_resources(path).items():
        if rtype != RT_STRING or language != lang:
            continue
        at = 0
        for i in range(16):
            n = int.from_bytes(data[at:at + 2], "little")
            text = data[at + 2:at + 2 + 2 * n].decode("utf-16-le")
            at += 2 + 2 * n
            if n:
                out[(block - 1) * 16 + i] = text
    return out


@pytest.mark.parametrize("path", built_programs() or [None])
def test_built_programs_carry_the_source_texts(path):
    if path is None:
        pytest.skip("nothing built")
    names = ids()
    for tag, lang in LANGUAGES.items():
        want = {names[n]: t for n, t in table(tag).items()}
        assert compiled_strings(path, lang) == want, (path, tag)


def test_no_interface_text_is_left_in_the_code():
    literal = re.compile(r'L?"(?:[^"\\\n]|\\.)*"')
    found = []
    for top in ("src", "companions"):
        for base, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if not name.endswith((".cpp", ".h", ".c")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        code = line.split("//", 1)[0]
                        for m in literal.finditer(code):
                            if CJK.search(m.group(0)):
                                found.append("%s:%d: %s" % (os.path.relpath(path, ROOT), number, m.group(0)))
    # The sample product's name is the default of a setting, not a text of the host.
    assert found == ['src/base/product.h:11: L"露莫桌面日历"'], found
