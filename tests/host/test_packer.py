"""tools/pack-installer: what an installer carries, and clean failures."""
import hashlib
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import peres  # noqa: E402
from ketra_names import RESOURCES as RES  # noqa: E402

PACK = os.path.join(ROOT, "tools", "pack-installer")
SETTINGS = os.path.join(ROOT, "scripts", "settings.lua")
SCRIPT = os.path.join(ROOT, "tests", "scripts", "demo_install.lua")
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ZH_CN = 2052


def pack(out, *extra, settings=SETTINGS, install=SCRIPT, arch="win64", env=None):
    return subprocess.run([PACK, "--settings", settings, "--install", install, "--uninstall", SCRIPT,
                           "--arch", arch, "-o", str(out)] + list(extra),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=dict(os.environ, **(env or {})))


def needs_build(arch):
    if not os.path.exists(os.path.join(ROOT, "build", arch, "pack", "host.json")):
        pytest.skip("no %s build" % arch)


@pytest.mark.parametrize("arch, machine, size_t", [("win64", 0x8664, 8), ("win32", 0x14C, 4)])
def test_installer_carries_every_resource(tmp_path, arch, machine, size_t):
    needs_build(arch)
    payload = tmp_path / "payload"
    (payload / "sub").mkdir(parents=True)
    (payload / "sub" / "a.txt").write_text("hello")
    skin = tmp_path / "skin"
    (skin / "Layout").mkdir(parents=True)
    (skin / "Layout" / "Layout.xml").write_text("<Window/>")
    out = tmp_path / "setup.exe"
    r = pack(out, "--payload", str(payload), "--skin", str(skin), arch=arch)
    assert r.returncode == 0, r.stdout
    assert peres.machine(str(out)) == machine
    res = peres.read_resources(str(out))
    keys = {(t, n) for t, n, _ in res}
    for name in (RES.kSettingsChunkName, RES.kInstallChunkName, RES.kUninstallChunkName):
        chunk = res[(RES.kScriptResourceType, name, ZH_CN)]
        assert chunk[:5] == b"\x1bLuaR" and chunk[8] == size_t
    archive = bytearray(res[(RES.kPayloadResourceType, RES.kPayloadResourceName, ZH_CN)])
    assert archive[:2] == b"z7"  # stored with the first two bytes exchanged
    archive[0], archive[1] = archive[1], archive[0]
    assert res[(RES.kPayloadDigestType, RES.kPayloadResourceName, ZH_CN)] == hashlib.sha256(bytes(archive)).digest()
    assert res[(RES.kSkinResourceType, RES.kSkinResourceId, ZH_CN)][:4] == b"PK\x03\x04"
    assert (RT_GROUP_ICON, 128) in keys
    assert (RT_VERSION, 1, ZH_CN) in res.keys()
    assert peres.version_info(str(out))[0] == (3, 2, 4, 38)
    manifest = res[(RT_MANIFEST, 1, ZH_CN)].decode()
    assert 'level="requireAdministrator"' in manifest and "PerMonitorV2" in manifest


def test_without_payload_and_skin_there_are_no_such_resources(tmp_path):
    needs_build("win64")
    out = tmp_path / "setup.exe"
    assert pack(out).returncode == 0
    types = {t for t, _, _ in peres.read_resources(str(out))}
    assert RES.kScriptResourceType in types
    assert RES.kPayloadResourceType not in types and RES.kSkinResourceType not in types


@pytest.mark.parametrize("as_archive", [False, True])
def test_the_payloads_statistics_library_and_its_imports_are_embedded(tmp_path, as_archive):
    needs_build("win64")
    pair = os.path.join(ROOT, "build", "win64", "dep_pair")
    if not os.path.exists(os.path.join(pair, "dep_user.dll")):
        pytest.skip("no DLL pair in the build")
    # A library that imports dep_core.dll, beside it, and a DLL it does not import.
    payload = tmp_path / "payload"
    (payload / "sub").mkdir(parents=True)
    with open(os.path.join(pair, "dep_user.dll"), "rb") as f:
        user = f.read()
    with open(os.path.join(pair, "dep_core.dll"), "rb") as f:
        core = f.read()
    (payload / "TallyStat.dll").write_bytes(user)
    (payload / "dep_core.dll").write_bytes(core)
    (payload / "other.dll").write_bytes(core)
    (payload / "sub" / "tallystat.dll").write_bytes(b"not at the top")
    src = payload
    if as_archive:
        src = tmp_path / "payload.7z"
        subprocess.run(["7zz", "a", "-bd", str(src), "."], cwd=str(payload), check=True, stdout=subprocess.DEVNULL)
    out = tmp_path / "setup.exe"
    r = pack(out, "--payload", str(src))
    assert r.returncode == 0, r.stdout
    res = peres.read_resources(str(out))
    assert {(n, data) for (t, n, _), data in res.items() if t == RES.kStatLibraryType} == {
        ("TALLYSTAT.DLL", user), ("DEP_CORE.DLL", core)}


def test_without_a_statistics_library_nothing_is_embedded(tmp_path):
    needs_build("win64")
    payload = tmp_path / "payload"
    payload.mkdir()
    (payload / "a.txt").write_text("hello")
    out = tmp_path / "setup.exe"
    assert pack(out, "--payload", str(payload)).returncode == 0
    assert not [k for k in peres.read_resources(str(out)) if k[0] == RES.kStatLibraryType]


def test_statistics_settings_default_to_the_build_and_take_the_options(tmp_path):
    needs_build("win64")
    import json
    with open(os.path.join(ROOT, "build", "win64", "pack", "host.json")) as f:
        host = json.load(f)
    for extra, want in (
            ((), "dispatch_host=%s\nunion_id=%d\n" % (host["stat_host"], host["stat_union_id"])),
            (("--stat-host", "stats.example.org", "--stat-union-id", "2345"),
             "dispatch_host=stats.example.org\nunion_id=2345\n")):
        out = tmp_path / "setup.exe"
        r = pack(out, *extra)
        assert r.returncode == 0, r.stdout
        stat = peres.read_resources(str(out))[(RES.kStatSettingsType, RES.kStatSettingsName, ZH_CN)]
        assert stat.decode("ascii") == want


@pytest.mark.parametrize("case", ["missing settings", "syntax error", "missing payload", "not a 7z payload",
                                  "missing skin", "skin without its layout", "no output folder",
                                  "three-digit union id", "statistics host with a space", "icon not a .ico",
                                  "SOURCE_DATE_EPOCH not a number", "--sign-payload without a certificate",
                                  "log name with a path"])
def test_bad_inputs_fail_without_writing_an_installer(tmp_path, case):
    needs_build("win64")
    out = tmp_path / "setup.exe"
    args, kw, names = [], {}, None
    if case == "missing settings":
        kw["settings"] = str(tmp_path / "nope.lua")
    elif case == "syntax error":
        bad = tmp_path / "bad.lua"
        bad.write_text("function (")
        kw["install"] = str(bad)
    elif case == "missing payload":
        args = ["--payload", str(tmp_path / "nope")]
    elif case == "not a 7z payload":
        fake = tmp_path / "fake.7z"
        fake.write_bytes(b"not an archive")
        args = ["--payload", str(fake)]
    elif case == "missing skin":
        args = ["--skin", str(tmp_path / "noskin")]
    elif case == "skin without its layout":
        (tmp_path / "notskin" / "Image").mkdir(parents=True)
        (tmp_path / "notskin" / "Image" / "a.png").write_bytes(b"\x89PNG")
        args, names = ["--skin", str(tmp_path / "notskin")], "notskin"
    elif case == "icon not a .ico":
        (tmp_path / "icon.png").write_bytes(b"\x89PNG\r\n")
        args, names = ["--icon", str(tmp_path / "icon.png")], "icon.png"
    elif case == "SOURCE_DATE_EPOCH not a number":
        kw["env"], names = {"SOURCE_DATE_EPOCH": "2024-01-01"}, "2024-01-01"
    elif case == "log name with a path":
        bad = tmp_path / "settings.lua"
        bad.write_text(open(SETTINGS, encoding="utf-8").read() + "\nglobal_log_name = '..\\\\x'\n",
                       encoding="utf-8")
        kw["settings"], names = str(bad), "global_log_name"
    elif case == "--sign-payload without a certificate":
        args, names = ["--sign-payload", "*.exe"], "--sign-pkcs12"
    elif case == "three-digit union id":
        args = ["--stat-union-id", "999"]
    elif case == "statistics host with a space":
        args = ["--stat-host", "stats example.org"]
    else:
        out = tmp_path / "missing" / "setup.exe"
    r = pack(out, *args, **kw)
    assert r.returncode != 0
    assert r.stdout.startswith("pack-installer: ")
    assert names is None or names in r.stdout
    assert not out.exists() and not os.path.exists(str(out) + ".part")


def test_a_failed_pack_leaves_an_earlier_installer_alone(tmp_path):
    needs_build("win64")
    out = tmp_path / "setup.exe"
    assert pack(out).returncode == 0
    before = out.read_bytes()
    bad = tmp_path / "bad.lua"
    bad.write_text("x = = 1")
    assert pack(out, install=str(bad)).returncode != 0
    assert out.read_bytes() == before


def test_help_explains_the_options():
    r = subprocess.run([PACK, "--help"], stdout=subprocess.PIPE, text=True)
    assert r.returncode == 0
    for opt in ("--settings", "--install", "--uninstall", "--payload", "--skin", "--arch", "-o", "--stat-host",
                "--stat-union-id", "--icon", "--sign-pkcs12", "--sign-pass-env", "--timestamp-url",
                "--sign-payload", "--dry-run", "--version", "SOURCE_DATE_EPOCH", "example"):
        assert opt in r.stdout


def test_version_names_the_packer():
    r = subprocess.run([PACK, "--version"], stdout=subprocess.PIPE, text=True)
    assert r.returncode == 0 and r.stdout.startswith("pack-installer ")


def version_strings(exe):
    """StringFileInfo values of the version resource, and its Translation language."""
    _, strings, lang = peres.version_info(str(exe))
    values = {k: strings[k] for k in ("FileDescription", "ProductName", "CompanyName") if k in strings}
    values["lang"] = lang
    return values


TEMPLATES = os.path.join(ROOT, "templates")


@pytest.mark.parametrize("drop, warned", [(None, None), ("global_install_mutex_guid", "global_install_mutex_guid"),
                                          ("global_log_name", "global_log_name")])
def test_template_settings_have_an_identity_of_their_own(tmp_path, drop, warned):
    needs_build("win64")
    with open(os.path.join(TEMPLATES, "settings.lua"), encoding="utf-8") as f:
        text = f.read()
    if drop:
        text = "\n".join(l for l in text.splitlines() if not l.startswith(drop + " "))
    settings = tmp_path / "settings.lua"
    settings.write_text(text, encoding="utf-8")
    out = tmp_path / "setup.exe"
    r = subprocess.run([PACK, "--settings", str(settings), "--install", os.path.join(TEMPLATES, "install.lua"),
                        "--uninstall", os.path.join(TEMPLATES, "uninstall.lua"), "--arch", "win64", "-o", str(out)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert r.returncode == 0, r.stdout
    warnings = [l for l in r.stdout.splitlines() if l.startswith("pack-installer: warning: ")]
    if warned:
        assert len(warnings) == 1 and warned in warnings[0] and str(settings) in warnings[0]
    else:
        assert warnings == []
    assert (RT_VERSION, 1, 1033) in peres.read_resources(str(out))
    v = version_strings(out)
    assert v == {"FileDescription": "Acme Notes Setup", "ProductName": "Acme Notes",
                 "CompanyName": "Acme Example Ltd", "lang": 1033}


def test_the_calendar_settings_keep_their_version_resource_and_no_warning(tmp_path):
    needs_build("win64")
    out = tmp_path / "setup.exe"
    r = pack(out)
    assert r.returncode == 0 and "warning" not in r.stdout, r.stdout
    assert (RT_VERSION, 1, ZH_CN) in peres.read_resources(str(out))
    v = version_strings(out)
    assert v["FileDescription"] == "露莫桌面日历（原露莫ToDo） 安装程序" and v["lang"] == ZH_CN


# --- mistakes a product team makes, caught at pack time ---------------------------

TEMPLATE_INSTALL = os.path.join(TEMPLATES, "install.lua")
TEMPLATE_UNINSTALL = os.path.join(TEMPLATES, "uninstall.lua")


def template_settings(tmp_path, drop=None, add=""):
    """The template's settings without the line assigning drop, with add appended."""
    with open(os.path.join(TEMPLATES, "settings.lua"), encoding="utf-8") as f:
        drops = (drop,) if isinstance(drop, str) else drop or ()
        lines = [l for l in f.read().splitlines() if not any(l.startswith(d + " ") for d in drops)]
    path = tmp_path / "settings.lua"
    path.write_text("\n".join(lines) + "\n" + add + "\n", encoding="utf-8")
    return str(path)


def pack_template(out, settings, *extra, install=TEMPLATE_INSTALL, env=None):
    return subprocess.run([PACK, "--settings", settings, "--install", install, "--uninstall", TEMPLATE_UNINSTALL,
                           "--arch", "win64", "-o", str(out)] + list(extra),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=dict(os.environ, **(env or {})))


def payload_with(tmp_path, *names):
    payload = tmp_path / "payload"
    payload.mkdir(exist_ok=True)
    (payload / "ok.txt").write_text("fine")
    for n in names:
        (payload / n).write_text("x")
    return str(payload)


def install_reading(tmp_path, name):
    """The template's install script with one more function that reads name."""
    path = tmp_path / "install.lua"
    with open(TEMPLATE_INSTALL, encoding="utf-8") as f:
        path.write_text(f.read() + "\nfunction Extra() return %s end\n" % name, encoding="utf-8")
    return str(path)


def any_file(tmp_path, name):
    path = tmp_path / name
    path.write_bytes(b"x")
    return str(path)


MISTAKES = {
    # case: (how the inputs are made, what the message must name)
    "required setting missing": (lambda t: {"settings": template_settings(t, drop="global_uninst_sub_key")},
                                 ["global_uninst_sub_key", "install script '%s'" % TEMPLATE_INSTALL,
                                  "uninstall script '%s'" % TEMPLATE_UNINSTALL]),
    "global read but never assigned": (
        lambda t: {"install": install_reading(t, "global_nobody_sets")},
        # The appended function is the line after the template's last one.
        ["global_nobody_sets", "install.lua' reads (line %d)" % (len(open(TEMPLATE_INSTALL).read().splitlines()) + 2)]),
    "version with five parts": (lambda t: {"settings": template_settings(t, add='global_version = "1.2.3.4.5"')},
                                ["global_version", "1.2.3.4.5"]),
    "version part too large": (lambda t: {"settings": template_settings(t, add='global_version = "1.65536"')},
                               ["global_version", "1.65536"]),
    "version with letters": (lambda t: {"settings": template_settings(t, add='global_version = "2.3b"')},
                             ["global_version", "2.3b"]),
    "number given as text": (lambda t: {"settings": template_settings(t, add='global_app_id = "7001"')},
                             ["global_app_id is a string, not a number"]),
    "boolean given as text": (lambda t: {"settings": template_settings(t, add='global_show_completewindow = "false"')},
                              ["global_show_completewindow is a string, not a boolean"]),
    "fractional number": (lambda t: {"settings": template_settings(t, add="global_need_disk_space = 1.5")},
                          ["global_need_disk_space is 1.5"]),
    "registry key with its root": (
        lambda t: {"settings": template_settings(t, add='global_uninst_sub_key = "HKLM\\\\SOFTWARE\\\\Acme"')},
        ["global_uninst_sub_key", "root key"]),
    "empty registry key": (lambda t: {"settings": template_settings(t, add='global_reg_sub_key = ""')},
                           ["global_reg_sub_key", "root of HKLM"]),
    "UI language not offered": (lambda t: {"settings": template_settings(t, add='global_ui_language = "ja-JP"')},
                                ["global_ui_language 'ja-JP'", "'auto'", "zh-CN, en-US, zh-TW"]),
    "UI language spelt otherwise": (lambda t: {"settings": template_settings(t, add='global_ui_language = "en-us"')},
                                    ["global_ui_language 'en-us'"]),
    "UI language as a number": (lambda t: {"settings": template_settings(t, add="global_ui_language = 1033")},
                                ["global_ui_language is a number, not a string"]),
    # The template's skin has an English table only: the build offers en-US alone.
    "UI language left to its default, which the skin lacks": (
        lambda t: {"settings": template_settings(t, drop="global_ui_language"),
                   "extra": ["--skin", os.path.join(TEMPLATES, "skin")]},
        ["global_ui_language is not set", "zh-CN", "'auto' or one of en-US"]),
    "UI language the skin has no table for": (
        lambda t: {"settings": template_settings(t, add='global_ui_language = "zh-TW"'),
                   "extra": ["--skin", os.path.join(TEMPLATES, "skin")]},
        ["global_ui_language 'zh-TW'", "(en-US)"]),
    "abbreviated option": (lambda t: {"extra": ["--sign-pass", "X"]}, ["--sign-pass"]),
    "unknown option": (lambda t: {"extra": ["--no-such-option"]}, ["--no-such-option"]),
    "certificate without its password variable": (
        lambda t: {"extra": ["--sign-pkcs12", any_file(t, "cert.p12")]},
        ["--sign-pass-env"]),
}
BAD_NAMES = ["a:b.txt", "star*.txt", "what?.txt", 'quote".txt', "less<.txt", "more>.txt", "pipe|.txt",
             "bell\x07.txt", "trailing.", "trailing ", "con", "NUL.txt", "com1.log", "LPT9", "CONIN$",
             "back\\slash.txt"]


@pytest.mark.parametrize("case", sorted(MISTAKES) + ["payload name %r" % n for n in BAD_NAMES] +
                         ["names differing only in case", "bad name in a ready archive",
                          "bad name under ./ in a ready bsdtar archive", "path past the long-path limit"])
def test_a_mistake_is_refused_with_its_input_named_and_nothing_written(tmp_path, case):
    needs_build("win64")
    out = tmp_path / "out" / "setup.exe"
    out.parent.mkdir()
    kw = {"settings": os.path.join(TEMPLATES, "settings.lua"), "install": TEMPLATE_INSTALL, "extra": []}
    if case in MISTAKES:
        make, names = MISTAKES[case]
        kw.update(make(tmp_path))
    elif case.startswith("payload name "):
        name = BAD_NAMES[[("payload name %r" % n) for n in BAD_NAMES].index(case)]
        kw["extra"] = ["--payload", payload_with(tmp_path, name)]
        names = [name]
    elif case == "names differing only in case":
        kw["extra"] = ["--payload", payload_with(tmp_path, "Readme.TXT", "README.txt")]
        names = ["'README.txt' and 'Readme.TXT' differ only in case"]
    elif case == "bad name in a ready archive":
        payload = payload_with(tmp_path, "a:b.txt")
        subprocess.run(["7zz", "a", "-bd", str(tmp_path / "p.7z"), "."], cwd=payload, check=True,
                       stdout=subprocess.DEVNULL)
        kw["extra"] = ["--payload", str(tmp_path / "p.7z")]
        names = ["a:b.txt", "p.7z"]
    elif case == "bad name under ./ in a ready bsdtar archive":
        # Its "." components are skipped, the rest of each name still checked.
        (tmp_path / "payload" / "sub").mkdir(parents=True)
        payload = payload_with(tmp_path, "sub/trailing.")
        subprocess.run(["bsdtar", "--format", "7zip", "-cf", str(tmp_path / "p.7z"), "-C", payload, "."], check=True)
        kw["extra"] = ["--payload", str(tmp_path / "p.7z")]
        names = ["'sub/trailing.': 'trailing.' ends in a dot or a space", "p.7z"]
    else:
        # An install folder that leaves no room for the item under the \\?\ limit.
        kw["settings"] = template_settings(tmp_path, add='global_install_basepath = string.rep("d\\\\", 16379) .. "d"')
        kw["extra"] = ["--payload", payload_with(tmp_path)]
        length = len("C:\\Program Files (x86)\\") + 2 * 16379 + 1 + len("\\ok.txt")
        names = ["ok.txt", "32767", "path of %d characters" % length]
    r = pack_template(out, kw["settings"], *kw["extra"], install=kw["install"])
    assert r.returncode == 1, r.stdout
    assert "pack-installer: " in r.stdout
    for n in names:
        assert n in r.stdout, (n, r.stdout)
    assert os.listdir(out.parent) == []


def test_a_version_of_fewer_parts_is_padded_in_the_version_resource(tmp_path):
    needs_build("win64")
    for given, numbers in (("2.3.4", (2, 3, 4, 0)), ("7", (7, 0, 0, 0)), ("65535.0.1.2", (65535, 0, 1, 2))):
        out = tmp_path / ("%s.exe" % given)
        r = pack_template(out, template_settings(tmp_path, add='global_version = "%s"' % given))
        assert r.returncode == 0, r.stdout
        got, strings, _ = peres.version_info(str(out))
        assert got == numbers
        assert strings["FileVersion"] == strings["ProductVersion"] == ".".join(map(str, numbers))


def test_a_path_past_max_path_is_a_warning_with_its_length(tmp_path):
    needs_build("win64")
    payload = tmp_path / "payload"
    deep = payload / ("d" * 120) / ("e" * 120)
    deep.mkdir(parents=True)
    (deep / "file.txt").write_text("x")
    out = tmp_path / "setup.exe"
    r = pack_template(out, os.path.join(TEMPLATES, "settings.lua"), "--payload", str(payload))
    assert r.returncode == 0, r.stdout
    # C:\Program Files (x86)\Acme\AcmeNotes\ + 120 + 1 + 120 + 1 + 8
    want = len("C:\\Program Files (x86)\\Acme\\AcmeNotes\\") + 250
    warnings = [l for l in r.stdout.splitlines() if l.startswith("pack-installer: warning: ")]
    assert len(warnings) == 1 and "file.txt" in warnings[0] and "%d characters" % want in warnings[0], r.stdout
    assert out.exists()


@pytest.mark.parametrize("url, warned", [
    ("http://feedback.acme.example/add", True),
    ("HTTP://feedback.acme.example:8080/add", True),
    ("https://feedback.acme.example/add", False),
    ("http://127.0.0.1:8080/add", False),
    ("http://localhost/add", False),
    ("http://[::1]:81/add", False),
])
def test_personal_data_over_plain_http_is_warned_about_and_still_packed(tmp_path, url, warned):
    needs_build("win64")
    add = "\n".join('%s = "%s"' % (k, url) for k in ("global_install_PostURL", "global_Uninstall_ReasonURL"))
    out = tmp_path / "setup.exe"
    r = pack_template(out, template_settings(tmp_path, add=add))
    assert r.returncode == 0, r.stdout
    warnings = [l for l in r.stdout.splitlines() if l.startswith("pack-installer: warning: ")]
    if warned:
        assert len(warnings) == 2, r.stdout
        for key, w in zip(("global_install_PostURL", "global_Uninstall_ReasonURL"), warnings):
            assert key in w and url in w and "https://" in w
    else:
        assert warnings == [], r.stdout
    assert out.exists()


def test_the_sample_settings_send_personal_data_over_https_only(tmp_path):
    needs_build("win64")
    r = pack(tmp_path / "setup.exe", "--dry-run")
    assert r.returncode == 0 and "warning" not in r.stdout, r.stdout


@pytest.mark.parametrize("as_archive", [False, True])
def test_dry_run_needs_no_output_folder_and_compresses_nothing(tmp_path, as_archive):
    needs_build("win64")
    payload = tmp_path / "payload"
    (payload / "sub").mkdir(parents=True)
    (payload / "sub" / "a.txt").write_text("hello" * 1000)
    (payload / "b.bin").write_bytes(bytes(range(256)) * 40)
    src = payload
    if as_archive:
        src = tmp_path / "p.7z"
        subprocess.run(["7zz", "a", "-bd", str(src), "."], cwd=str(payload), check=True, stdout=subprocess.DEVNULL)
    # Every 7zz command line the packer runs is recorded, then the real one runs.
    shim = tmp_path / "bin"
    shim.mkdir()
    log = tmp_path / "7zz.log"
    real = subprocess.run(["which", "7zz"], stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
    (shim / "7zz").write_text('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nexec %s "$@"\n' % (log, real))
    (shim / "7zz").chmod(0o755)
    out = tmp_path / "no" / "such" / "folder" / "setup.exe"
    r = pack(out, "--payload", str(src), "--dry-run", env={"PATH": "%s:%s" % (shim, os.environ["PATH"])})
    assert r.returncode == 0, r.stdout
    assert not (tmp_path / "no").exists()
    assert "%s/%s" % (RES.kPayloadResourceType, RES.kPayloadResourceName) in r.stdout
    assert "2 files, %d bytes" % (5 * 1000 + 256 * 40) in r.stdout and "block 0: 2 files" in r.stdout
    calls = log.read_text().splitlines() if log.exists() else []
    # No archive is made: at most the ready archive is listed and its DLLs read.
    assert not [c for c in calls if c.split()[0] not in ("l", "e")], calls
    assert bool(calls) == as_archive


RT_STRING = 6
STRING_LANGUAGES = {0x0804: "zh-CN", 0x0409: "en-US", 0x0404: "zh-TW"}


@pytest.mark.parametrize("value, listed, description", [
    (None, "absent, zh-CN", "Acme Notes 安装程序"),
    ("auto", "auto", "Acme Notes 安装程序"),
    ("zh-CN", "zh-CN", "Acme Notes 安装程序"),
    ("en-US", "en-US", "Acme Notes Setup"),
    ("zh-TW", "zh-TW", "Acme Notes 安裝程式"),
])
def test_a_ui_language_the_build_offers_is_packed_with_every_table(tmp_path, value, listed, description):
    needs_build("win64")
    settings = template_settings(tmp_path, drop=("global_installer_description", "global_ui_language"),
                                 add='global_ui_language = "%s"' % value if value else "")
    r = pack_template(tmp_path / "plan.exe", settings, "--dry-run")
    assert r.returncode == 0, r.stdout
    assert "languages   zh-CN, en-US, zh-TW (the host's; no skin; global_ui_language: %s)" % listed in r.stdout.splitlines()
    out = tmp_path / "setup.exe"
    r = pack_template(out, settings)
    assert r.returncode == 0, r.stdout
    # The host's texts travel in every language, whichever the settings choose.
    blocks = {(n, lang) for t, n, lang in peres.read_resources(str(out)) if t == RT_STRING}
    assert {lang for _, lang in blocks} == set(STRING_LANGUAGES)
    assert len({n for n, _ in blocks}) * len(STRING_LANGUAGES) == len(blocks)
    assert version_strings(out)["FileDescription"] == description


# --- the skin's languages -------------------------------------------------------

TEMPLATE_SKIN = os.path.join(TEMPLATES, "skin")


def skin_copy(tmp_path, tables=None, layout_add=""):
    """The template's English skin with its Lang/ tables replaced ({file name:
    {id: text}}, or raw text) and extra controls in the first view."""
    import shutil
    skin = tmp_path / "skin"
    shutil.copytree(TEMPLATE_SKIN, skin)
    if tables is not None:
        shutil.rmtree(skin / "Lang")
        (skin / "Lang").mkdir()
        for name, table in tables.items():
            text = table if isinstance(table, str) else "<Strings>%s</Strings>" % "".join(
                '<String id="%s">%s</String>' % kv for kv in table.items())
            (skin / "Lang" / name).write_text(text, encoding="utf-8")
    if layout_add:
        layout = skin / "Layout" / "Layout.xml"
        text = layout.read_text(encoding="utf-8")
        layout.write_text(text.replace('<VerticalLayout name="VertInitView" bkimage="Image/BkViewInit.svg">',
                                       '<VerticalLayout name="VertInitView" bkimage="Image/BkViewInit.svg">' + layout_add,
                                       1), encoding="utf-8")
    return str(skin)


def english_ids():
    import xml.etree.ElementTree as ET
    root = ET.parse(os.path.join(TEMPLATE_SKIN, "Lang", "en-US.xml")).getroot()
    return {e.get("id"): e.text for e in root}


def skin_with_fonts(tmp_path, fonts):
    skin = skin_copy(tmp_path)
    with open(os.path.join(skin, "font.xml"), "w", encoding="utf-8") as f:
        f.write(fonts)
    return skin


SKIN_MISTAKES = {
    # (make the skin, what the message names)
    "an id missing from one language": (
        lambda t: skin_copy(t, {"en-US.xml": english_ids(),
                                "zh-CN.xml": dict((k, "中文") for k in english_ids() if k != "licence.link")}),
        ["licence.link", "Lang/zh-CN.xml", "BtnLicenceLink"]),
    "an id the layout names in no table": (
        lambda t: skin_copy(t, layout_add='<Label text="%{no.such.id}" />'), ["no.such.id", "Lang/en-US.xml"]),
    "a table for a language the host does not speak": (
        lambda t: skin_copy(t, {"en-US.xml": english_ids(), "fr-FR.xml": english_ids()}), ["Lang/fr-FR.xml", "fr-FR"]),
    "ids named but no table": (lambda t: skin_copy(t, {}), ["no string table", "Lang/<tag>.xml"]),
    "a table that is no XML": (lambda t: skin_copy(t, {"en-US.xml": "<Strings><String id='a'>"}),
                               ["Lang/en-US.xml", "not well-formed"]),
    "one id twice in a table": (
        lambda t: skin_copy(t, {"en-US.xml": "<Strings>%s<String id='product.name'>Again</String></Strings>" %
                                "".join('<String id="%s">%s</String>' % kv for kv in english_ids().items())}),
        ["product.name", "twice"]),
    "a font face for an unknown language": (
        lambda t: skin_with_fonts(t, '<Fonts><Font id="0" name="Segoe UI" name.ja-JP="Meiryo" default="true"/></Fonts>'),
        ["font.xml", "ja-JP"]),
}


@pytest.mark.parametrize("case", sorted(SKIN_MISTAKES))
def test_a_skin_whose_languages_do_not_agree_is_refused(tmp_path, case):
    needs_build("win64")
    make, names = SKIN_MISTAKES[case]
    out = tmp_path / "out" / "setup.exe"
    out.parent.mkdir()
    r = pack_template(out, os.path.join(TEMPLATES, "settings.lua"), "--skin", make(tmp_path))
    assert r.returncode == 1, r.stdout
    for n in names:
        assert n in r.stdout, (n, r.stdout)
    assert os.listdir(out.parent) == []


@pytest.mark.parametrize("skin, languages", [
    ("template", "en-US (the skin's string tables; global_ui_language: en-US)"),
    ("template with zh-TW and zh-CN", "zh-CN, en-US, zh-TW (the skin's string tables; global_ui_language: en-US)"),
    ("sample", "zh-CN, en-US, zh-TW (the host's; the skin has no string tables; global_ui_language: en-US)"),
    ("none", "zh-CN, en-US, zh-TW (the host's; no skin; global_ui_language: en-US)"),
])
def test_dry_run_lists_the_languages_the_build_offers(tmp_path, skin, languages):
    needs_build("win64")
    extra = {"template": ["--skin", TEMPLATE_SKIN], "sample": ["--skin", os.path.join(ROOT, "skin")], "none": []}.get(skin)
    if extra is None:
        ids = english_ids()
        extra = ["--skin", skin_copy(tmp_path, {"en-US.xml": ids, "zh-TW.xml": ids, "zh-cn.xml": ids})]
    r = pack_template(tmp_path / "setup.exe", os.path.join(TEMPLATES, "settings.lua"), "--dry-run", *extra)
    assert r.returncode == 0, r.stdout
    assert "\nlanguages   %s\n" % languages in r.stdout, r.stdout
