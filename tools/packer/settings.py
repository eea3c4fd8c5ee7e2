"""The settings: their values, what the packed scripts read of them, and the
forms docs/settings.md gives.

What a script reads and assigns comes from luac5.2's listing of its source
(`luac5.2 -p -l -l`): every GETTABUP and SETTABUP on the upvalue _ENV with a
constant `global_` name. A name built at run time (_G[name], rawget) is not
seen; the scripts of this product never do that.
"""
import ipaddress
import math
import os
import re
import urllib.parse

from .errors import PackError
from .util import run

PREFIX = "global_"

# Names the host itself assigns in the script state: an install folder set by
# Uninstall.exe, the silent-run flag, the window's progress values, the
# language the run speaks.
HOST_ASSIGNED = {"global_install_path", "global_ss_install", "global_install_progress_elapse",
                 "global_install_progress_pos", "global_ui_language"}

# The languages of the host's own string tables (src/base/lang/<tag>.rc), the
# default first, and the word that lets the user's UI language choose.
HOST_LANGUAGES = ("zh-CN", "en-US", "zh-TW")
DEFAULT_LANGUAGE = "zh-CN"
AUTO_LANGUAGE = "auto"


# The version resource's default description: the product's name and this,
# in the language the settings choose (the default's for "auto").
SETUP_SUFFIX = {"zh-CN": " 安装程序", "en-US": " Setup", "zh-TW": " 安裝程式"}


def offered_languages(skin_languages=None):
    """The languages a build offers, in the host's order: those of the skin's
    own string tables when it has any (every id it names is checked in each
    of them), else every language of the host's tables."""
    if not skin_languages:
        return list(HOST_LANGUAGES)
    return [t for t in HOST_LANGUAGES if t in skin_languages]


def ui_language_problem(settings, offered):
    """Why global_ui_language cannot be packed, or None: "auto" or one of the
    offered tags, spelt exactly; absent means the default, which must be
    offered then."""
    t, v = settings.values.get("global_ui_language", ("nil", None))
    if t == "nil":
        if DEFAULT_LANGUAGE in offered:
            return None
        return ("global_ui_language is not set, so the installer would speak %s, which the skin has no string "
                "table for: set it to 'auto' or one of %s" % (DEFAULT_LANGUAGE, ", ".join(offered)))
    if t != "string" or v == AUTO_LANGUAGE or v in offered:  # another type: the type check names it
        return None
    return "global_ui_language '%s' is not 'auto' or a language this build offers (%s)" % (v, ", ".join(offered))


def ui_language_choice(settings):
    """The setting as the dry run names it."""
    t = settings.type_of("global_ui_language") if settings else "nil"
    return "absent, %s" % DEFAULT_LANGUAGE if t == "nil" else settings.text("global_ui_language")
# Names whose absence docs/settings.md gives a meaning to: a script may read
# them without anyone assigning them.
OPTIONAL = {"global_default_ss_install", "global_install_mutex_guid", "global_start_parameter",
            "global_ung_config_folder", "global_ung_config_section", "global_ung_config_key",
            "global_ung_config_value"}

STRING, NUMBER, BOOLEAN, NUMERIC = "string", "number", "boolean", "number or numeric text"
# The type of every setting docs/settings.md lists. Numbers are whole numbers.
TYPES = {
    "global_log_name": STRING, "global_uninstall_log_name": STRING, "global_install_mutex_guid": STRING,
    "global_app_id": NUMBER, "global_enable_ss_install": BOOLEAN, "global_ss_install": BOOLEAN,
    "global_install_path": STRING, "global_product_name": STRING, "global_install_basepath": STRING,
    "global_need_disk_space": NUMERIC, "global_licence_url": STRING, "global_startup_check_visable": BOOLEAN,
    "global_startup_check": BOOLEAN, "global_show_completewindow": BOOLEAN, "global_main_app_name": STRING,
    "global_start_parameter": STRING, "global_startuseexplorer_level": BOOLEAN, "global_reg_sub_key": STRING,
    "global_ung_config_folder": STRING, "global_ung_config_section": STRING, "global_ung_config_key": STRING,
    "global_ung_config_value": STRING, "global_version": STRING, "global_company_name": STRING,
    "global_legalcopyright": STRING, "global_installer_description": STRING, "global_version_language": NUMBER,
    "global_product_name_inner": STRING, "global_ui_language": STRING,
    # Read by the sample product's scripts, or carried for the application.
    "global_localdatapath": STRING, "global_http_Agent": STRING, "global_union_id": NUMBER,
    "global_union_id_x64": NUMBER, "global_shortcut_name": STRING, "global_main_app_name_inner": STRING,
    "global_main_app_name_inner_64": STRING, "global_old_product_name": STRING, "global_main_wnd_cls": STRING,
    "global_uninst_sub_key": STRING, "global_disable_cover": BOOLEAN, "global_cover_unionId": BOOLEAN,
    "global_uninstall_useui": BOOLEAN, "global_uninstall_no_start_prompt": BOOLEAN,
    "global_create_log_folder": BOOLEAN, "global_udp_un_install_port": NUMBER,
    "global_udp_install_uninstall_url": STRING, "global_install_PostURL": STRING,
    "global_Uninstall_PostURL": STRING, "global_Uninstall_Suggesstion_url": STRING,
    "global_AwardLnk_url": STRING, "global_Uninstall_ReasonURL": STRING, "global_merchant_id": STRING,
    "global_merchant_id_overwrite": BOOLEAN, "global_kf_QQ": NUMBER, "global_kf_QQQ": STRING,
    "global_analyze_unionid_from_commandline": BOOLEAN,
    "global_disable_analyze_params_from_file_name": BOOLEAN, "global_default_ss_install": BOOLEAN,
}
REGISTRY_KEYS = ("global_reg_sub_key", "global_uninst_sub_key")
# URLs that carry the user's data: the install and uninstall reports, and the
# uninstall feedback with the user's contact (QQ, e-mail or phone) and text.
PERSONAL_DATA_URLS = ("global_install_PostURL", "global_Uninstall_PostURL", "global_Uninstall_ReasonURL")

# The sample calendar product's identity. Another product that keeps one of
# these shares the calendar's instance lock, logs or registry keys.
CALENDAR_IDENTITY = (
    ("global_install_mutex_guid", "", "the single-instance name (the host's built-in one)"),
    ("global_app_id", "111", "the application number"),
    ("global_log_name", "LumoDesktopCalendarInstall", "the install log's name"),
    ("global_uninstall_log_name", "LumoDesktopCalendarUninstall", "the uninstall log's name"),
    ("global_reg_sub_key", "SOFTWARE\\LumoDesktopCalendar", "the product's registry key"),
    ("global_uninst_sub_key",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoDesktopCalendarCorvane",
     "the uninstall entry's key"),
    ("global_install_basepath", "Harwell\\LumoDesktopCalendar", "the install folder"),
)
CALENDAR_INNER_NAME = "LumoDesktopCalendar"
DEFAULT_VERSION = [1, 0, 0, 1]

# Every global_ value after the settings ran: name, Lua type, value as hex of its bytes.
_DUMP = r"""
dofile(os.getenv('KETRA_SETTINGS'))
local keys = {}
for k in pairs(_G) do
  if type(k) == 'string' and k:sub(1, 7) == 'global_' then keys[#keys + 1] = k end
end
table.sort(keys)
for _, k in ipairs(keys) do
  local v, t = _G[k], type(_G[k])
  local text = ''
  if t == 'string' then text = v
  elseif t == 'number' then text = string.format('%.17g', v)
  elseif t == 'boolean' then text = tostring(v) end
  io.write(k, '\t', t, '\t', (text:gsub('.', function(c) return string.format('%02x', c:byte()) end)), '\n')
end
"""


class Settings:
    """The values a settings script assigns: {name: (lua type, value)}."""

    def __init__(self, path, values):
        self.path, self.values = path, values

    def type_of(self, name):
        return self.values.get(name, ("nil", None))[0]

    def text(self, name):
        """The value as the host reads a string: '' when absent, numbers without a fraction."""
        t, v = self.values.get(name, ("nil", None))
        if t == "number":
            return "%d" % v if v == int(v) else repr(v)
        if t == "boolean":
            return "true" if v else "false"
        return v if t == "string" else ""


def read_settings(path):
    env = dict(os.environ, KETRA_SETTINGS=os.path.abspath(path))
    out = run(["lua5.2", "-e", _DUMP], "reading settings %s" % path, env=env)
    values = {}
    for line in out.splitlines():
        name, t, hexed = line.split("\t")
        raw = bytes.fromhex(hexed).decode("utf-8", "replace")
        if t == "number":
            values[name] = (t, float(raw))
        elif t == "boolean":
            values[name] = (t, raw == "true")
        elif t == "string":
            values[name] = (t, raw)
        else:
            values[name] = (t, None)
    return Settings(path, values)


_LISTING = re.compile(r'^\s*\d+\s+\[(\d+)\]\s+(GETTABUP|SETTABUP)\s.*;\s+_ENV\s+"(%s\w*)"' % PREFIX)


def script_globals(path):
    """The global_ names a Lua source reads ({name: first line}) and assigns (a set)."""
    listing = run(["luac5.2", "-p", "-l", "-l", path], "compiling %s" % path)
    reads, assigns = {}, set()
    for line in listing.splitlines():
        m = _LISTING.match(line)
        if not m:
            continue
        lineno, op, name = int(m.group(1)), m.group(2), m.group(3)
        if op == "SETTABUP":
            assigns.add(name)
        else:
            reads[name] = min(lineno, reads.get(name, lineno))
    return reads, assigns


def check_reads(settings, scripts):
    """scripts: [(role, path)] of the install and uninstall scripts packed.
    Each runs in a state of its own after the settings; a name one of them
    reads must be assigned by the settings, that script or the host."""
    set_reads, set_assigns = script_globals(settings.path)
    assigned = set(settings.values) | set_assigns | HOST_ASSIGNED | OPTIONAL
    problems = ["%s, which the settings script itself reads (line %d)" % (n, line)
                for n, line in sorted(set_reads.items()) if n not in assigned]
    for role, path in scripts:
        reads, assigns = script_globals(path)
        problems += ["%s, which the %s script '%s' reads (line %d)" % (n, role, path, line)
                     for n, line in sorted(reads.items()) if n not in assigned | assigns]
    if problems:
        raise PackError("settings '%s' do not assign what the scripts read (it would be nil):\n  %s"
                        % (settings.path, "\n  ".join(problems)))


def version_tuple(text):
    """global_version as the version resource's four numbers: one to four
    dot-separated decimal numbers, each below 65536, padded with zeros;
    None for anything else."""
    parts = text.split(".")
    if 1 <= len(parts) <= 4 and all(re.fullmatch(r"[0-9]{1,5}", p) and int(p) < 65536 for p in parts):
        return [int(p) for p in parts] + [0] * (4 - len(parts))
    return None


def registry_key_problem(key):
    if not key:
        return "is empty (the values would go into the root of HKLM)"
    if re.match(r"(?i)(HKEY_|HK(LM|CU|CR|U|CC)(\\|$))", key):
        return "names a root key: give the path below it"
    if key.startswith("\\") or key.endswith("\\"):
        return "starts or ends with '\\'"
    parts = key.split("\\")
    if "" in parts:
        return "holds an empty key name ('\\\\')"
    if any(ord(c) < 0x20 for c in key):
        return "holds a control character"
    if any(len(p) > 255 for p in parts):
        return "holds a key name longer than 255 characters"
    return None


def _is_loopback(host):
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def check_forms(settings, offered=None):
    """Refuses values of the wrong type or form; returns the warnings.
    offered: the languages the build offers (default: the host's)."""
    problems = []
    for name, (t, v) in sorted(settings.values.items()):
        want = TYPES.get(name)
        if want is None:
            continue
        if want == NUMERIC:
            ok = t == "number" or (t == "string" and re.fullmatch(r"[0-9]+", v or ""))
        else:
            ok = t == want
        if not ok:
            problems.append("%s is a %s, not a %s" % (name, t, want))
        elif t == "number" and (math.isnan(v) or math.isinf(v) or v != int(v) or v < 0):
            problems.append("%s is %s, not a whole number of zero or more" % (name, settings.text(name)))
    text = settings.text
    for key in ("global_log_name", "global_uninstall_log_name"):
        v = text(key)
        if v and (len(v) > 100 or re.search(r'[\x00-\x1f\\/:*?"<>|_]', v) or v in (".", "..")):
            problems.append("%s '%s' is not a plain file name (no path, no '_', at most 100 characters)" % (key, v))
    lang = text("global_version_language")
    if lang and not (re.fullmatch(r"[0-9]+", lang) and 0 < int(lang) < 65536):
        problems.append("global_version_language '%s' is not a language id such as 2052" % lang)
    why = ui_language_problem(settings, offered if offered is not None else offered_languages())
    if why:
        problems.append(why)
    if settings.type_of("global_version") == "string" and version_tuple(text("global_version")) is None:
        problems.append("global_version '%s' is not one to four dot-separated numbers, each below 65536 "
                        "(such as 2.3.4.0)" % text("global_version"))
    for key in REGISTRY_KEYS:
        if settings.type_of(key) == "string":
            why = registry_key_problem(text(key))
            if why:
                problems.append("%s '%s' %s" % (key, text(key), why))
    port = settings.values.get("global_udp_un_install_port")
    if port and port[0] == "number" and not 0 < port[1] < 65536:
        problems.append("global_udp_un_install_port %s is not a port (1 to 65535)" % text("global_udp_un_install_port"))
    if problems:
        raise PackError("settings '%s':\n  %s" % (settings.path, "\n  ".join(problems)))

    warnings = []
    for key in PERSONAL_DATA_URLS:
        url = text(key) if settings.type_of(key) == "string" else ""
        parts = urllib.parse.urlsplit(url)
        if parts.scheme.lower() == "http" and not _is_loopback(parts.hostname or ""):
            warnings.append("settings '%s': %s '%s' sends the user's data in the clear: use https://"
                            % (settings.path, key, url))
    if text("global_product_name_inner") != CALENDAR_INNER_NAME:
        warnings += ["settings '%s' leave %s at the calendar product's value%s: set %s" % (
            settings.path, what, " ('%s')" % default if default else "", key)
            for key, default, what in CALENDAR_IDENTITY if (text(key) or default) == default]
    return warnings


def version_of(settings):
    """The version resource's numbers (the documented default when global_version is absent)."""
    if settings is None or settings.type_of("global_version") == "nil":
        return list(DEFAULT_VERSION)
    return version_tuple(settings.text("global_version"))


def version_info(settings):
    """The version resource's texts and language."""
    text = settings.text if settings else (lambda name: "")
    product = text("global_product_name") or "KetraInstaller"
    return {"product": product, "company": text("global_company_name"),
            "copyright": text("global_legalcopyright"),
            "description": text("global_installer_description") or product + SETUP_SUFFIX.get(
                text("global_ui_language"), SETUP_SUFFIX[DEFAULT_LANGUAGE]),
            "language": int(text("global_version_language") or 2052)}
