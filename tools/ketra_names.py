"""Names the host and the Python side share, read from the host's headers so
that each is written once: resource types and names (src/base/resource_names.h),
exit codes (src/installer/exit_codes.h) and window classes
(src/base/window_classes.h). Each set is a namespace with the C++ names:
RESOURCES.kPayloadResourceName == "APP.7Z"."""
import os
import re
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

_STRING = re.compile(r'constexpr\s+wchar_t\s+(k\w+)\[\]\s*=\s*L"((?:[^"\\]|\\.)*)"\s*;')
_INT = re.compile(r'constexpr\s+int\s+(k\w+)\s*=\s*(-?\d+)\s*;')
_ENUMERATOR = re.compile(r'^\s*(k\w+)\s*=\s*(-?\d+)\s*,', re.M)


def _unescape(text):
    return re.sub(r'\\(.)', lambda m: m.group(1), text)


def read_header(path):
    """The header's string and integer constants and numbered enumerators."""
    with open(path, encoding="utf-8") as f:
        source = re.sub(r"//[^\n]*", "", f.read())
    names = {}
    for pattern, convert in ((_STRING, _unescape), (_INT, int), (_ENUMERATOR, int)):
        for name, value in pattern.findall(source):
            if name in names:
                raise ValueError("%s: %s defined twice" % (path, name))
            names[name] = convert(value)
    if not names:
        raise ValueError("%s: no names found" % path)
    return types.SimpleNamespace(**names)


def _header(*parts):
    return read_header(os.path.join(ROOT, *parts))


RESOURCES = _header("src", "base", "resource_names.h")
EXIT_CODES = _header("src", "installer", "exit_codes.h")
WINDOW_CLASSES = _header("src", "base", "window_classes.h")
