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
    version = res[(RT_VERSION, 1, ZH_CN)]
    assert struct_version(version) == (3, 2, 4, 38)
    manifest = res[(RT_MANIFEST, 1, ZH_CN)].decode()
    assert 'level="requireAdministrator"' in manifest and "PerMonitorV2" in manifest


def struct_version(block):
    import struct
    i = block.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", block, i + 8)
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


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


def version_strings(block):
    """StringFileInfo values of a version resource, and its Translation language."""
    import struct
    text = block.decode("utf-16-le", "replace")
    values = {}
    for key in ("FileDescription", "ProductName", "CompanyName"):
        i = text.find(key + "\0")
        if i >= 0:
            start = i + len(key) + 1
            while text[start] == "\0":
                start += 1
            values[key] = text[start:text.index("\0", start)]
    i = block.find("Translation".encode("utf-16-le"))
    values["lang"] = struct.unpack_from("<H", block, (i + 24 + 3) & ~3)[0]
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
    v = version_strings(peres.read_resources(str(out))[(RT_VERSION, 1, 1033)])
    assert v == {"FileDescription": "Acme Notes Setup", "ProductName": "Acme Notes",
                 "CompanyName": "Acme Example Ltd", "lang": 1033}


def test_the_calendar_settings_keep_their_version_resource_and_no_warning(tmp_path):
    needs_build("win64")
    out = tmp_path / "setup.exe"
    r = pack(out)
    assert r.returncode == 0 and "warning" not in r.stdout, r.stdout
    v = version_strings(peres.read_resources(str(out))[(RT_VERSION, 1, ZH_CN)])
    assert v["FileDescription"] == "露莫桌面日历（原露莫ToDo） 安装程序" and v["lang"] == ZH_CN
