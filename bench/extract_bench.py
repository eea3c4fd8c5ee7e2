#!/usr/bin/env python3
"""Extraction benchmark: our payload extraction under wine64 against native 7zz
and against an NSIS installer of the same files.

Builds a deterministic ~70 MB payload (text, x86-64 PE files, incompressible
data; several hundred files in nested folders), archives it as the packer does
(solid LZMA2, BCJ2 on executables), packs a win64 installer whose install hook
only extracts, and measures in one run:
  a) Lua_UnCompress7z of the payload under wine64 (the script times the call),
  b) native `7zz x` of the same archive,
  c) peak memory of both,
  d) a silent install of the same files by NSIS (/SOLID lzma) against ours.
Writes bench/RESULTS.md.
"""
import datetime
import os
import platform
import random
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
os.environ.setdefault("KETRA_ROOT", ROOT)
os.environ.setdefault("KETRA_BUILD", os.path.join(ROOT, "build", "win64"))
import wine  # noqa: E402

WORK = os.path.join(ROOT, "build", "bench")
PAYLOAD = os.path.join(WORK, "payload")
TARGET = 70 * 1000 * 1000
RUNS = int(os.environ.get("BENCH_RUNS", "3"))

WORDS = ("calendar todo reminder week month year holiday lunar festival meeting note task alarm sync cloud "
         "widget desktop skin theme window button label progress install folder option licence update "
         "lumo harwell schedule agenda birthday anniversary weather clock timezone").split()


def log(msg):
    print("bench: " + msg, flush=True)


def make_payload():
    """Same bytes on every run on a given machine (PE files come from the installed Wine)."""
    stamp = os.path.join(PAYLOAD, ".complete")
    if os.path.exists(stamp):
        return
    shutil.rmtree(PAYLOAD, ignore_errors=True)
    rng = random.Random(20261215)
    total = 0
    # Executables: Wine's own x86-64 PE libraries, a fixed sorted selection.
    pe_dir = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
    pe_files = sorted(f for f in os.listdir(pe_dir) if f.endswith((".dll", ".exe")))
    pe_budget = 24 * 1000 * 1000
    for i, name in enumerate(pe_files):
        if pe_budget <= 0:
            break
        src = os.path.join(pe_dir, name)
        size = os.path.getsize(src)
        if size > 6 * 1000 * 1000:
            continue
        dst = os.path.join(PAYLOAD, "bin", "lib%d" % (i % 6), name)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(src, dst)
        pe_budget -= size
        total += size
    # Incompressible data: resources, pictures, a media pack.
    for i in range(60):
        size = rng.randint(100, 500) * 1000
        dst = os.path.join(PAYLOAD, "res", "pack%d" % (i % 5), "media%03d.bin" % i)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "wb") as f:
            f.write(rng.randbytes(size))
        total += size
    # Compressible text fills the rest: documents, locales, logs.
    i = 0
    while total < TARGET:
        size = min(rng.randint(20, 250) * 1000, TARGET - total)
        dst = os.path.join(PAYLOAD, "data", "lang%d" % (i % 8), "part%d" % (i % 3), "text%04d.txt" % i)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        words = []
        length = 0
        while length < size:
            w = rng.choice(WORDS)
            words.append(w if rng.random() > 0.1 else "%s%d" % (w, rng.randint(0, 99999)))
            length += len(words[-1]) + 1
        text = " ".join(words).encode()[:size]
        with open(dst, "wb") as f:
            f.write(text)
        total += size
        i += 1
    os.makedirs(os.path.join(PAYLOAD, "empty", "folder"), exist_ok=True)
    open(stamp, "w").close()


def payload_files():
    files = []
    for base, _, names in os.walk(PAYLOAD):
        for n in names:
            if n != ".complete":
                files.append(os.path.relpath(os.path.join(base, n), PAYLOAD))
    return sorted(files)


def make_archive():
    archive = os.path.join(WORK, "payload.7z")
    if os.path.exists(archive) and os.path.getmtime(archive) > os.path.getmtime(os.path.join(PAYLOAD, ".complete")):
        return archive
    tmp = archive + ".part"
    if os.path.exists(tmp):
        os.remove(tmp)
    entries = sorted(e for e in os.listdir(PAYLOAD) if e != ".complete")
    # The packer's own settings (tools/pack-installer).
    subprocess.run(["7zz", "a", "-t7z", "-bd", "-y", "-mx=7", "-ms=on", "-m0=LZMA2", "-mf=BCJ2", "-mtm=on",
                    "-mtc=on", "-mta=on", "-snl", tmp, "--"] + entries, cwd=PAYLOAD, check=True,
                   stdout=subprocess.DEVNULL)
    os.replace(tmp, archive)
    return archive


def archive_facts(archive):
    """Largest solid block (unpacked bytes) and the largest dictionary of its coders."""
    out = subprocess.run(["7zz", "l", "-slt", archive], stdout=subprocess.PIPE, text=True, check=True).stdout
    blocks = {}
    dicts = [0]
    methods = set()
    for item in out.split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in item.splitlines() if " = " in line)
        if "Block" in fields and fields.get("Size"):
            blocks[fields["Block"]] = blocks.get(fields["Block"], 0) + int(fields["Size"])
        if fields.get("Method"):
            methods.add(fields["Method"])
            for m in re.finditer(r"LZMA2?:(\d+)([kmg]?)", fields["Method"]):
                v = int(m.group(1))
                dicts.append({"": 1 << v if v < 64 else v, "k": v << 10, "m": v << 20, "g": v << 30}[m.group(2)])
    return max(blocks.values()), max(dicts), sorted(methods)


SETTINGS = r'''
global_app_id = 1
global_version = "1.0.0.1"
global_install_path = "C:\\bench\\ours"
global_enable_ss_install = true
'''
EXTRACT_SCRIPT = r'''
function KetraSE_OnInstall()
  os.execute("mkdir C:\\bench\\ours")
  local t0 = os.clock()
  local ok = Lua_UnCompress7z("APP.7Z", "C:\\bench\\ours")
  local t1 = os.clock()
  local f = io.open("C:\\bench\\time.txt", "w")
  f:write(tostring(ok), " ", string.format("%.3f", t1 - t0), "\n")
  f:close()
end
'''
IDLE_SCRIPT = r'''
function KetraSE_OnInstall() end
'''


def make_installer(archive, script, name):
    s = os.path.join(WORK, "settings.lua")
    with open(s, "w") as f:
        f.write(SETTINGS)
    i = os.path.join(WORK, name + ".lua")
    with open(i, "w") as f:
        f.write(script)
    return wine.pack(os.path.join(WORK, name + ".exe"), s, i, payload=archive)


def make_nsis():
    out = os.path.join(WORK, "nsis-bench.exe")
    nsi = os.path.join(WORK, "bench.nsi")
    with open(nsi, "w") as f:
        f.write('Target amd64-unicode\nSetCompressor /SOLID lzma\nName "bench"\nOutFile "%s"\n'
                'InstallDir "C:\\bench\\nsis"\nRequestExecutionLevel user\nSection\n  SetOutPath "$INSTDIR"\n'
                '  File /r "%s/*.*"\nSectionEnd\n' % (out, PAYLOAD))
    os.remove(os.path.join(PAYLOAD, ".complete"))
    try:
        subprocess.run(["makensis", "-V1", nsi], check=True)
    finally:
        open(os.path.join(PAYLOAD, ".complete"), "w").close()
    return out


def timed(cmd, env=None, cwd=None):
    """Wall seconds and peak resident memory (bytes) of cmd, via GNU time."""
    report = os.path.join(WORK, "time.txt")
    t0 = time.monotonic()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, env=env, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - t0
    with open(report) as f:
        kib = int(f.read().split()[-1])
    return wall, kib * 1024


def wine_run(prefix, exe, args):
    """Runs a Windows program in the prefix (server already up); wall seconds and peak memory."""
    return timed([wine.WINE, exe] + args, env=prefix.env, cwd=prefix.drive_c)


def tree_size(root):
    return sum(os.path.getsize(os.path.join(b, n)) for b, _, ns in os.walk(root) for n in ns)


def best(runs):
    return min(runs, key=lambda r: r[0])


def main():
    if not shutil.which("makensis") or not os.path.exists("/usr/bin/time"):
        sys.exit("bench: needs makensis and /usr/bin/time (make setup installs nsis and time)")
    os.makedirs(WORK, exist_ok=True)
    log("payload")
    make_payload()
    files = payload_files()
    unpacked = sum(os.path.getsize(os.path.join(PAYLOAD, f)) for f in files)
    archive = make_archive()
    block, dictionary, methods = archive_facts(archive)
    log("installers")
    ours = make_installer(archive, EXTRACT_SCRIPT, "ketra-bench")
    idle = make_installer(archive, IDLE_SCRIPT, "ketra-idle")
    nsis = make_nsis()

    log("native 7zz x")
    native, native1 = [], []
    for _ in range(RUNS):
        out = os.path.join(WORK, "native-out")
        for threads, dest in ((None, native), ("-mmt1", native1)):
            shutil.rmtree(out, ignore_errors=True)
            dest.append(timed(["7zz", "x", "-bd", "-y", "-o" + out] + ([threads] if threads else []) + [archive]))
            assert tree_size(out) == unpacked
    shutil.rmtree(out, ignore_errors=True)

    log("wine runs")
    ours_call, ours_install, nsis_install, idle_runs = [], [], [], []
    with wine.Prefix("bench") as prefix:
        subprocess.run([wine.WINESERVER, "-p"], env=prefix.env, check=True)  # keep the server up between runs
        exe = {k: prefix.put(v, "C:\\bin") for k, v in (("ours", ours), ("idle", idle), ("nsis", nsis))}
        wine_run(prefix, "cmd.exe", ["/c", "exit"])  # warm the prefix
        for _ in range(RUNS):
            for d in ("ours", "nsis"):
                shutil.rmtree(prefix.host_path("C:\\bench\\" + d), ignore_errors=True)
            idle_runs.append(wine_run(prefix, exe["idle"], ["/InstallSlience", "true"]))
            wall, peak = wine_run(prefix, exe["ours"], ["/InstallSlience", "true"])
            with open(prefix.host_path("C:\\bench\\time.txt")) as f:
                ok, seconds = f.read().split()
            assert ok == "true", "extraction failed"
            assert tree_size(prefix.host_path("C:\\bench\\ours")) == unpacked
            ours_call.append((float(seconds), peak))
            ours_install.append((wall, peak))
            nsis_install.append(wine_run(prefix, exe["nsis"], ["/S", "/D=C:\\bench\\nsis"]))
            assert tree_size(prefix.host_path("C:\\bench\\nsis")) == unpacked

    mb = unpacked / 1e6
    a, b, b1 = best(ours_call), best(native), best(native1)
    oi, ni, idle_best = best(ours_install), best(nsis_install), best(idle_runs)
    archive_size = os.path.getsize(archive)
    bound = archive_size + block + dictionary
    ours_peak = max(p for _, p in ours_install)
    idle_peak = max(p for _, p in idle_runs)
    native_peak = max(p for _, p in native)
    nsis_peak = max(p for _, p in nsis_install)

    def mbs(sec):
        return mb / sec if sec > 0 else float("inf")

    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        m = re.search(r"^model name\s*:\s*(.*)$", f.read(), re.M)
        if m:
            cpu = m.group(1)
    wine_version = subprocess.run([wine.WINE, "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
    sz_version = subprocess.run(["7zz"], stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[0]
    machine = "%s, %d cores, %s %s, %s, %s" % (cpu, os.cpu_count(), platform.system(), platform.release(),
                                              wine_version, sz_version)
    rows = [
        ("a) Lua_UnCompress7z under wine64 (the call)", a[0], mbs(a[0])),
        ("b) native 7zz x (default threads)", b[0], mbs(b[0])),
        ("b1) native 7zz x -mmt1", b1[0], mbs(b1[0])),
        ("d) our installer, silent, whole process", oi[0], mbs(oi[0])),
        ("d) NSIS installer /S, whole process", ni[0], mbs(ni[0])),
        ("   our installer doing nothing (start-up cost)", idle_best[0], float("nan")),
    ]
    lines = [
        "# Extraction benchmark",
        "",
        "Written by `make bench` (bench/extract_bench.py) on %s UTC." % datetime.datetime.utcnow().strftime(
            "%Y-%m-%d %H:%M"),
        "",
        "Machine: %s" % machine,
        "",
        "Payload: %d files, %.1f MB unpacked; archive %.1f MB (%s); largest solid block %.1f MB; "
        "largest dictionary %.1f MB. Best of %d runs; each run extracts into an empty folder."
        % (len(files), mb, archive_size / 1e6, "; ".join(methods), block / 1e6, dictionary / 1e6, RUNS),
        "",
        "| Measurement | Seconds | MB/s of output |",
        "|---|---:|---:|",
    ]
    for label, sec, rate in rows:
        lines.append("| %s | %.2f | %s |" % (label, sec, "-" if rate != rate else "%.1f" % rate))
    lines += [
        "",
        "| Ratio | Value | Goal |",
        "|---|---:|---|",
        "| a / b (ours vs native 7zz, default threads) | %.2f | >= 0.85 |" % (b[0] / a[0]),
        "| a / b1 (ours vs native 7zz, one thread) | %.2f | |" % (b1[0] / a[0]),
        "| ours / NSIS (silent install, time; < 1 is faster) | %.2f | <= 1.00 |" % (oi[0] / ni[0]),
        "",
        "| Peak resident memory | MB |",
        "|---|---:|",
        "| our installer extracting (wine process) | %.1f |" % (ours_peak / 1e6),
        "| our installer doing nothing (wine process) | %.1f |" % (idle_peak / 1e6),
        "| extraction's own share (difference) | %.1f |" % ((ours_peak - idle_peak) / 1e6),
        "| bound: archive + largest solid block + dictionary | %.1f |" % (bound / 1e6),
        "| native 7zz x | %.1f |" % (native_peak / 1e6),
        "| NSIS installer | %.1f |" % (nsis_peak / 1e6),
        "",
    ]
    text = "\n".join(lines)
    notes_path = os.path.join(ROOT, "bench", "NOTES.md")
    if os.path.exists(notes_path):
        with open(notes_path) as f:
            text += "\n" + f.read()
    with open(os.path.join(ROOT, "bench", "RESULTS.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
