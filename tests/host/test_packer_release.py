"""tools/pack-installer for releases: reproducible bytes and Authenticode signing."""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import time
import zipfile
import zlib

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import peres  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tools"))
from ketra_names import RESOURCES as RES  # noqa: E402
from signing import PASSWORD, make_code_signing_pkcs12, verifies  # noqa: E402

PACK = os.path.join(ROOT, "tools", "pack-installer")
BUILD = os.environ.get("KETRA_BUILD") or os.path.join(ROOT, "build", "win64")
SCRIPT = os.path.join(ROOT, "tests", "scripts", "demo_install.lua")
SETTINGS = os.path.join(ROOT, "scripts", "settings.lua")
ZH_CN = 2052


def needs_build():
    if not os.path.exists(os.path.join(BUILD, "pack", "host.json")):
        pytest.skip("no win64 build")


def pack(out, *extra, env=None, settings=SETTINGS, install=SCRIPT, payload=None, skin=None):
    cmd = [PACK, "--settings", str(settings), "--install", str(install), "--uninstall", str(install),
           "--arch", "win64", "--build-dir", BUILD, "-o", str(out)]
    if payload:
        cmd += ["--payload", str(payload)]
    if skin:
        cmd += ["--skin", str(skin)]
    return subprocess.run(cmd + list(extra), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=dict(os.environ, **(env or {})))


def pe_header(path):
    h = peres.header(str(path))
    return h["TimeDateStamp"], h["CheckSum"]


def payload_archive(exe, dest):
    data = bytearray(peres.read_resources(str(exe))[(RES.kPayloadResourceType, RES.kPayloadResourceName, ZH_CN)])
    data[0], data[1] = data[1], data[0]
    with open(dest, "wb") as f:
        f.write(data)
    return dest


def archive_items(archive):
    out = subprocess.run(["7zz", "l", "-slt", str(archive)], stdout=subprocess.PIPE, text=True, check=True).stdout
    items, cur = [], None
    for line in out.split("----------", 1)[1].splitlines():
        if line.startswith("Path = "):
            cur = {"Path": line[7:]}
            items.append(cur)
        elif cur is not None and " = " in line:
            k, _, v = line.partition(" = ")
            cur[k] = v
    return items


# --- reproducible output ----------------------------------------------------

def make_inputs(base, order, times_from):
    """One copy of a product's inputs. order reverses the creation order (so a
    directory listing comes out differently); times_from sets the scripts' and
    skin's file times. The payload's files always get the same times."""
    files = {
        "payload/app.exe": b"MZ" + bytes(range(256)) * 8,
        "payload/data/b.dat": b"second",
        "payload/data/a.dat": b"first",
        "payload/readme.txt": b"readme",
        "skin/Layout/Layout.xml": b"<Window/>",
        "skin/Image/z.png": b"\x89PNG z",
        "skin/Image/a.png": b"\x89PNG a",
        "skin/font.xml": b"<Fonts/>",
    }
    names = sorted(files, reverse=order)
    for name in names:
        path = base / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(files[name])
    for i, name in enumerate(sorted(files)):
        t = (1600000000 + i * 7) if name.startswith("payload/") else times_from + i
        os.utime(base / name, (t, t))
    (base / "payload" / "data").chmod(0o775 if order else 0o755)  # a different umask
    shutil.copyfile(SETTINGS, base / "settings.lua")
    shutil.copyfile(SCRIPT, base / "install.lua")
    for s in ("settings.lua", "install.lua"):
        os.utime(base / s, (times_from, times_from))
    return base


def pack_copy(base, out, epoch="1700000000"):
    r = pack(out, settings=base / "settings.lua", install=base / "install.lua", payload=base / "payload",
             skin=base / "skin", env={"SOURCE_DATE_EPOCH": epoch})
    assert r.returncode == 0, r.stdout
    return hashlib.sha256(out.read_bytes()).hexdigest()


def test_the_same_inputs_give_the_same_bytes(tmp_path):
    needs_build()
    one = make_inputs(tmp_path / "one", order=False, times_from=1650000000)
    two = make_inputs(tmp_path / "two", order=True, times_from=1750000000)
    first = pack_copy(one, tmp_path / "one.exe")
    assert pack_copy(two, tmp_path / "two.exe") == first
    # One payload byte more changes the installer.
    (two / "payload" / "readme.txt").write_bytes(b"readme!")
    os.utime(two / "payload" / "readme.txt", (1600000000 + 7 * 6, 1600000000 + 7 * 6))
    assert pack_copy(two, tmp_path / "changed.exe") != first


def test_without_an_epoch_packing_again_later_gives_the_same_bytes(tmp_path):
    """The time then comes from the inputs; nothing of the clock at packing
    time, the debug information's file included, may reach the installer."""
    needs_build()
    base = make_inputs(tmp_path / "in", order=False, times_from=1650000000)
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    digests = []
    for name in ("first.exe", "second.exe"):
        out = tmp_path / name
        r = subprocess.run([PACK, "--settings", str(base / "settings.lua"), "--install", str(base / "install.lua"),
                            "--uninstall", str(base / "install.lua"), "--arch", "win64", "--build-dir", BUILD,
                            "--payload", str(base / "payload"), "--skin", str(base / "skin"), "-o", str(out),
                            "--symbols", str(tmp_path / "symbols")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        assert r.returncode == 0, r.stdout
        digests.append(hashlib.sha256(out.read_bytes()).hexdigest())
        time.sleep(1.1)  # a clock read anywhere would now give another second
    assert digests[0] == digests[1]
    assert len(os.listdir(tmp_path / "symbols")) == 1


def test_times_come_from_the_epoch_and_the_payload_keeps_its_own(tmp_path):
    needs_build()
    base = make_inputs(tmp_path / "in", order=False, times_from=1650000000)
    out = tmp_path / "setup.exe"
    pack_copy(base, out, epoch="1700000000")
    stamp, checksum = pe_header(out)
    assert stamp == 1700000000
    assert checksum != 0
    assert checksum == peres.generated_checksum(str(out))  # pefile computes it word by word
    # The skin's entries: sorted names, the epoch's time.
    skin = peres.read_resources(str(out))[(RES.kSkinResourceType, RES.kSkinResourceId, ZH_CN)]
    (tmp_path / "skin.zip").write_bytes(skin)
    with zipfile.ZipFile(tmp_path / "skin.zip") as z:
        infos = z.infolist()
    assert [i.filename for i in infos] == ["Image/a.png", "Image/z.png", "Layout/Layout.xml", "font.xml"]
    assert {i.date_time for i in infos} == {time.gmtime(1700000000)[:6]}
    # The payload's files keep their modification times; nothing else is stored.
    items = {i["Path"]: i for i in archive_items(payload_archive(out, tmp_path / "p.7z"))}
    for rel in ("app.exe", "data/a.dat", "readme.txt"):
        want = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(os.stat(base / "payload" / rel).st_mtime))
        assert items[rel]["Modified"].startswith(want)
        assert items[rel].get("Created", "") == "" and items[rel].get("Accessed", "") == ""


def stored_inputs(base, reverse):
    """A payload with compressible files, incompressible ones (noise, deflated
    text) and one too small to be stored, written in either order."""
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 8))) for _ in range(500)]
    text = b" ".join(rng.choice(words) for _ in range(60000))
    files = {
        "app.exe": b"MZ" + text[:200000],
        "doc/readme.txt": text,
        "media/noise.bin": bytes(rng.getrandbits(8) for _ in range(100000)),
        "media/text.z": zlib.compress(text, 9),
        "media/tiny.bin": bytes(rng.getrandbits(8) for _ in range(4000)),
    }
    for i, name in enumerate(sorted(files, reverse=reverse)):
        path = base / "payload" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(files[name])
    for i, name in enumerate(sorted(files)):
        os.utime(base / "payload" / name, (1600000000 + i, 1600000000 + i))
    (base / "payload" / "empty").mkdir()
    shutil.copyfile(SETTINGS, base / "settings.lua")
    shutil.copyfile(SCRIPT, base / "install.lua")
    return base


def test_incompressible_files_go_into_stored_blocks_that_extract(tmp_path):
    needs_build()

    def pack_bytes(base, out, *extra):
        r = pack(out, *extra, settings=base / "settings.lua", install=base / "install.lua", payload=base / "payload",
                 env={"SOURCE_DATE_EPOCH": "1700000000"})
        assert r.returncode == 0, r.stdout
        return out.read_bytes()
    one = stored_inputs(tmp_path / "one", reverse=False)
    # By default every file goes into the compressed block.
    pack_bytes(one, tmp_path / "default.exe")
    plain = archive_items(payload_archive(tmp_path / "default.exe", tmp_path / "d.7z"))
    in_blocks = [i for i in plain if i.get("Block")]
    assert len(in_blocks) == 5 and all("LZMA2" in i["Method"] for i in in_blocks), plain
    assert len({i["Block"] for i in in_blocks}) == 1
    out = tmp_path / "one.exe"
    first = pack_bytes(one, out, "--store-incompressible")
    archive = payload_archive(out, tmp_path / "p.7z")
    items = {i["Path"]: i for i in archive_items(archive)}
    stored, compressed = ("media/noise.bin", "media/text.z"), ("app.exe", "doc/readme.txt", "media/tiny.bin")
    for name in stored:
        assert items[name]["Method"] == "Copy", items[name]
    for name in compressed:
        assert "LZMA2" in items[name]["Method"], items[name]
    # One block for the compressed files; each stored file a block of its own.
    blocks = [items[n]["Block"] for n in stored + compressed]
    assert len(set(blocks)) == 3 and len(set(blocks[2:])) == 1, blocks
    # It extracts to the same tree.
    dest = tmp_path / "out"
    subprocess.run(["7zz", "x", "-bd", "-y", "-o" + str(dest), str(archive)], check=True, stdout=subprocess.DEVNULL)
    for name in stored + compressed:
        assert (dest / name).read_bytes() == (one / "payload" / name).read_bytes()
    assert (dest / "empty").is_dir() and not os.listdir(dest / "empty")
    # The same inputs, made in the other order, give the same installer.
    two = stored_inputs(tmp_path / "two", reverse=True)
    assert pack_bytes(two, tmp_path / "two.exe", "--store-incompressible") == first


def test_the_checksum_is_the_one_signing_tools_compute(tmp_path, signing):
    # osslsigncode recomputes the checksum when it adds and removes a signature:
    # an unsigned installer survives that round trip unchanged only if its own
    # checksum was right.
    needs_build()
    out = tmp_path / "setup.exe"
    assert pack(out, env={"SOURCE_DATE_EPOCH": "1700000000"}).returncode == 0
    subprocess.run(["osslsigncode", "sign", "-pkcs12", signing["p12"], "-readpass", "-", "-in", str(out),
                    "-out", str(tmp_path / "s.exe")], input=PASSWORD + "\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["osslsigncode", "remove-signature", "-in", str(tmp_path / "s.exe"), "-out",
                    str(tmp_path / "r.exe")], check=True, stdout=subprocess.DEVNULL)
    assert (tmp_path / "r.exe").read_bytes() == out.read_bytes()


# --- signing -------------------------------------------------------------------

@pytest.fixture(scope="module")
def signing(tmp_path_factory):
    """A throwaway CA and a code-signing certificate it issued, as PKCS#12."""
    d = tmp_path_factory.mktemp("pki")
    ca, p12 = make_code_signing_pkcs12(d)
    # Records every osslsigncode command line the packer uses, then runs the real one.
    shim = d / "bin"
    shim.mkdir()
    (shim / "osslsigncode").write_text('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nexec /usr/bin/osslsigncode "$@"\n'
                                       % (d / "argv.log"))
    (shim / "osslsigncode").chmod(0o755)
    return {"p12": p12, "ca": ca, "dir": d, "argv": d / "argv.log",
            "path": "%s:%s" % (shim, os.environ["PATH"])}


def signed_pack(out, signing, p12=None, password=PASSWORD, payload=None, extra=()):
    env = {"KETRA_TEST_SIGN_PASS": password, "PATH": signing["path"]}
    return pack(out, "--sign-pkcs12", p12 or signing["p12"], "--sign-pass-env", "KETRA_TEST_SIGN_PASS",
                *extra, payload=payload, env=env)


def test_installer_and_payload_pe_files_are_signed(tmp_path, signing):
    needs_build()
    src = os.path.join(BUILD, "payload")
    if not os.path.isdir(src):
        pytest.skip("no sample payload")
    payload = tmp_path / "payload"
    shutil.copytree(src, payload)
    before = {p: os.stat(os.path.join(payload, p)).st_mtime_ns for p in os.listdir(payload)}
    out = tmp_path / "setup.exe"
    r = signed_pack(out, signing, payload=payload)
    assert r.returncode == 0, r.stdout
    assert PASSWORD not in r.stdout
    assert PASSWORD not in signing["argv"].read_text()
    assert verifies(out, signing["ca"])
    # The team's folder is left alone; the archived copies are signed.
    for name in ("Uninstall.exe", "tallystat.dll"):
        assert not verifies(payload / name, signing["ca"])
    files = tmp_path / "files"
    subprocess.run(["7zz", "x", "-o" + str(files), str(payload_archive(out, tmp_path / "p.7z"))], check=True,
                   stdout=subprocess.DEVNULL)
    pe_files = [n for n in os.listdir(files) if n.lower().endswith((".exe", ".dll"))]
    assert {"Uninstall.exe", "func_helper.dll", "tallystat.dll", "LumoDesktopCalendar.exe"} <= set(pe_files)
    for name in pe_files:
        assert verifies(files / name, signing["ca"]), name
    assert (files / "readme.txt").read_bytes() == (payload / "readme.txt").read_bytes()
    # Signed files still carry the product's own modification times.
    items = {i["Path"]: i for i in archive_items(tmp_path / "p.7z")}
    for name in pe_files:
        want = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(before[name] / 1e9))
        assert items[name]["Modified"].startswith(want), name


def test_sign_payload_patterns_choose_the_files(tmp_path, signing):
    needs_build()
    payload = tmp_path / "payload"
    payload.mkdir()
    for name in ("Uninstall.exe", "tallystat.dll"):
        shutil.copyfile(os.path.join(BUILD, "payload", name), payload / name)
    out = tmp_path / "setup.exe"
    r = signed_pack(out, signing, payload=payload, extra=["--sign-payload", "*.exe"])
    assert r.returncode == 0, r.stdout
    files = tmp_path / "files"
    subprocess.run(["7zz", "x", "-o" + str(files), str(payload_archive(out, tmp_path / "p.7z"))], check=True,
                   stdout=subprocess.DEVNULL)
    assert verifies(files / "Uninstall.exe", signing["ca"])
    assert not verifies(files / "tallystat.dll", signing["ca"])


@pytest.mark.parametrize("case", ["wrong password", "broken certificate", "pattern matching nothing",
                                  "pattern matching a text file"])
def test_a_signing_failure_writes_no_installer(tmp_path, signing, case):
    needs_build()
    payload = tmp_path / "payload"
    payload.mkdir()
    shutil.copyfile(os.path.join(BUILD, "payload", "Uninstall.exe"), payload / "Uninstall.exe")
    (payload / "readme.txt").write_text("text")
    kw, want = {"payload": payload}, "signing"
    if case == "wrong password":
        kw["password"] = "not-" + PASSWORD
    elif case == "broken certificate":
        broken = tmp_path / "broken.p12"
        broken.write_bytes(open(signing["p12"], "rb").read()[:600])
        kw["p12"] = str(broken)
    elif case == "pattern matching nothing":
        kw["extra"], want = ["--sign-payload", "*.sys"], "*.sys"
    else:
        kw["extra"], want = ["--sign-payload", "*.txt"], "readme.txt"
    out = tmp_path / "setup.exe"
    r = signed_pack(out, signing, **kw)
    assert r.returncode != 0
    assert r.stdout.startswith("pack-installer: ") and want in r.stdout
    assert PASSWORD not in r.stdout
    assert not out.exists() and not os.path.exists(str(out) + ".part")


def test_dry_run_tells_the_plan_and_writes_nothing(tmp_path, signing):
    needs_build()
    base = make_inputs(tmp_path / "in", order=False, times_from=1650000000)
    shutil.copyfile(os.path.join(BUILD, "payload", "tallystat.dll"), base / "payload" / "tallystat.dll")
    log_before = signing["argv"].read_text() if signing["argv"].exists() else ""
    out = tmp_path / "setup.exe"
    r = signed_pack(out, signing, payload=base / "payload", extra=["--dry-run"])
    assert r.returncode == 0, r.stdout
    assert not out.exists()
    for want in ("%s/%s" % (RES.kScriptResourceType, RES.kSettingsChunkName),
                 "%s/%s" % (RES.kScriptResourceType, RES.kInstallChunkName),
                 "%s/%s" % (RES.kPayloadResourceType, RES.kPayloadResourceName), "5 files", "block 0: 5 files",
                 "%s/%s" % (RES.kStatSettingsType, RES.kStatSettingsName), "VERSIONINFO 1       3.2.4.38",
                 "payload files: tallystat.dll\n", "then the installer"):
        assert want in r.stdout, want
    # Nothing was signed in a dry run.
    assert (signing["argv"].read_text() if signing["argv"].exists() else "") == log_before
