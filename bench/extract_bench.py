#!/usr/bin/env python3
"""Extraction benchmark at the real product's size.

Builds a deterministic payload like the product's (about 326 MB unpacked,
about 70 MB compressed: mostly executables and already-compressed resources,
some text, a few hundred files) from what Debian ships on this machine: Wine's
PE libraries and programs, compressed files from /usr/lib and /usr/share,
and C headers joined into documents. Archives it as the packer does
(tools/pack-installer, write_archive: balanced LZMA2 blocks; with
BENCH_STORE=1 incompressible files stored, as --store-incompressible does), packs a win64 installer whose install
hook only extracts, and measures in one run, side by side:
  a) Lua_UnCompress7z of the payload under wine64 (the script times the call),
  b) native `7zz x` of the same archive, default threads and -mmt1,
  d) our whole silent install against an NSIS installer of the same files,
  the peak memory of each, and a scaling table at x1 and x4 the payload
  (x4: four copies of the x1 tree, hard links on the host).
Writes bench/RESULTS.md. BENCH_RUNS (default 2) runs of each; the best is kept.
BENCH_SCALES (default "1,4") chooses the payload sizes; BENCH_FAST_SCALED=1
compresses the larger ones faster (see below).
"""
import datetime
import hashlib
import importlib.machinery
import importlib.util
import os
import platform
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
RUNS = int(os.environ.get("BENCH_RUNS", "2"))
SCALES = [int(x) for x in os.environ.get("BENCH_SCALES", "1,4").split(",")]
# BENCH_FAST_SCALED=1 compresses the larger payloads at -mx=1 (same block
# split and dictionary, so the same decoder memory) to save the half hour
# that -mx=7 takes over 1.3 GB on two cores; their times are then not
# comparable with x1's.
FAST_SCALED = os.environ.get("BENCH_FAST_SCALED") == "1"
# BENCH_STORE=1 packs as the packer's --store-incompressible does.
STORE = os.environ.get("BENCH_STORE") == "1"
MB = 1000 * 1000

# The mix of the x1 payload, bytes by kind: about 326 MB unpacked and 70 MB
# compressed, like the product's.
EXE_BUDGET = 250 * MB
PACKED_BUDGET = 29 * MB
TEXT_BUDGET = 49 * MB
PE_DIRS = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/i386-linux-gnu/wine/i386-windows"]
# Already-compressed files (Debian's .jmod files hold stored classes: left out).
PACKED_ROOTS = ["/usr/lib", "/usr/share"]
PACKED_EXT = (".gz", ".xz", ".bz2", ".png", ".jpg", ".zip", ".jar", ".whl", ".woff", ".woff2")


def log(msg):
    print("bench: %s %s" % (time.strftime("%H:%M:%S"), msg), flush=True)


def packer():
    """tools/pack-installer as a module: the archive options live there, in one place."""
    loader = importlib.machinery.SourceFileLoader("pack_installer", os.path.join(ROOT, "tools", "pack-installer"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("pack_installer", loader))
    loader.exec_module(module)
    return module


def sorted_files(root, keep):
    found = []
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for n in sorted(names):
            p = os.path.join(base, n)
            if os.path.isfile(p) and not os.path.islink(p) and keep(p):
                found.append(p)
    return found


def debian_files():
    """The files dpkg installed from packages that Debian's archive has (apt's
    package lists): other vendors' packages on the machine are left out.
    Without apt's lists, every file dpkg installed."""
    names = set()
    lists = "/var/lib/apt/lists"
    for n in sorted(os.listdir(lists)) if os.path.isdir(lists) else []:
        if "debian" in n and n.endswith("_Packages.lz4") and shutil.which("lz4cat"):
            out = subprocess.run(["lz4cat", os.path.join(lists, n)], stdout=subprocess.PIPE, check=True).stdout
        elif "debian" in n and n.endswith("_Packages"):
            out = open(os.path.join(lists, n), "rb").read()
        else:
            continue
        names.update(m.decode() for m in re.findall(rb"^Package: (\S+)$", out, re.M))
    files = set()
    info = "/var/lib/dpkg/info"
    for n in sorted(os.listdir(info)):
        if n.endswith(".list") and (not names or n[:-5].split(":")[0] in names):
            with open(os.path.join(info, n), encoding="utf-8", errors="replace") as f:
                files.update(line.rstrip("\n") for line in f)
    return files


def take(files, budget, every=1, largest=8 * MB):
    """A fixed selection: every n-th file of a sorted list until the budget is spent."""
    chosen, total = [], 0
    for p in files[::every]:
        size = os.path.getsize(p)
        if size == 0 or size > largest:
            continue
        if total + size > budget:
            break
        chosen.append(p)
        total += size
    return chosen


# What the x1 payload is made of: a payload made another way is made anew.
RECIPE = repr((EXE_BUDGET, PACKED_BUDGET, TEXT_BUDGET, PE_DIRS, PACKED_ROOTS, PACKED_EXT, "distinct"))


def make_payload_x1(dest):
    stamp = os.path.join(dest, ".complete")
    if os.path.exists(stamp) and open(stamp).read() == RECIPE:
        return
    shutil.rmtree(dest, ignore_errors=True)
    # Executables: Wine's 64- and 32-bit PE libraries and programs.
    pe = []
    for d in PE_DIRS:
        pe += sorted_files(d, lambda p: p.endswith((".dll", ".exe")))
    for p in take(pe, EXE_BUDGET, every=3):
        arch = "x86" if "i386" in p else "x64"
        name = os.path.basename(p)
        sub = "bin" if name.endswith(".exe") else "lib"
        out = os.path.join(dest, arch, sub, name[0], name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        shutil.copyfile(p, out)
    # Already-compressed resources: archives, compressed documents, images.
    debian = debian_files()
    packed, seen = [], set()
    for root in PACKED_ROOTS:
        for p in sorted_files(root, lambda p: p.endswith(PACKED_EXT) and p in debian and os.path.getsize(p) >= 20000):
            # Debian ships one upstream changelog in several packages: each content once, as a product would.
            with open(p, "rb") as f:
                digest = hashlib.sha256(f.read()).digest()
            if digest not in seen:
                seen.add(digest)
                packed.append(p)
    for i, p in enumerate(take(packed, PACKED_BUDGET, largest=4 * MB)):
        out = os.path.join(dest, "res", "pack%d" % (i % 8), "%03d-%s" % (i, os.path.basename(p)))
        os.makedirs(os.path.dirname(out), exist_ok=True)
        shutil.copyfile(p, out)
    # Text: C headers joined into documents of about 1.5 MB.
    headers = sorted_files("/usr/include", lambda p: p.endswith((".h", ".hpp", ".hh", ".def")))
    written, part, doc = 0, 0, None
    for p in headers:
        if written >= TEXT_BUDGET:
            break
        if doc is None or doc.tell() >= 1500000:
            if doc:
                doc.close()
            out = os.path.join(dest, "doc", "lang%d" % (part % 6), "manual%03d.txt" % part)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            doc = open(out, "wb")
            part += 1
        with open(p, "rb") as f:
            data = f.read()[:TEXT_BUDGET - written]
        doc.write(data)
        written += len(data)
    if doc:
        doc.close()
    os.makedirs(os.path.join(dest, "empty", "folder"), exist_ok=True)
    fixed_times(dest)
    with open(stamp, "w") as f:
        f.write(RECIPE)


def fixed_times(root):
    for base, dirs, names in os.walk(root):
        for n in names + dirs:
            os.utime(os.path.join(base, n), (1700000000, 1700000000), follow_symlinks=False)


def make_payload_scaled(x1, dest, scale):
    stamp = os.path.join(dest, ".complete")
    if os.path.exists(stamp) and os.path.getmtime(stamp) >= os.path.getmtime(os.path.join(x1, ".complete")):
        return
    shutil.rmtree(dest, ignore_errors=True)
    for c in range(scale):
        for base, dirs, names in os.walk(x1):
            rel = os.path.relpath(base, x1)
            out = os.path.normpath(os.path.join(dest, "copy%d" % c, rel))
            os.makedirs(out, exist_ok=True)
            for n in names:
                if n != ".complete":
                    os.link(os.path.join(base, n), os.path.join(out, n))
    fixed_times(dest)
    open(stamp, "w").close()


def payload_files(root):
    return sorted(os.path.relpath(os.path.join(b, n), root) for b, _, ns in os.walk(root) for n in ns
                  if n != ".complete")


def cached_archive(payload, name, wanted, build):
    """build(tmp) writes the archive; it is kept while the payload and `wanted` (its recipe) stay the same."""
    wanted += " payload:%d" % os.stat(os.path.join(payload, ".complete")).st_mtime_ns
    archive = os.path.join(WORK, name + ".7z")
    stamp = archive + ".options"
    if os.path.exists(archive) and os.path.exists(stamp) and open(stamp).read() == wanted:
        return archive
    tmp = archive + ".part"
    if os.path.exists(tmp):
        os.remove(tmp)
    t0 = time.monotonic()
    build(tmp)
    log("%s: compressed in %.0f s" % (name, time.monotonic() - t0))
    os.replace(tmp, archive)
    with open(stamp, "w") as f:
        f.write(wanted)
    return archive


def make_archive(payload, name, options):
    """An archive of the payload made by 7zz with these options alone."""
    entries = sorted(e for e in os.listdir(payload) if e != ".complete")
    return cached_archive(payload, name, " ".join(options), lambda tmp: subprocess.run(
        ["7zz", "a", "-t7z", "-bd", "-y"] + options + ["-mtm=on", "-mtc=on", "-mta=on", "-snl", tmp, "--"] + entries,
        cwd=payload, check=True, stdout=subprocess.DEVNULL))


def make_packed_archive(pack, payload, name, adjust):
    """The payload archived as the packer does it (compressed blocks, then the
    stored files with BENCH_STORE=1), from a copy without the generator's stamp file."""
    stored = pack.stored_files(payload) if STORE else []
    wanted = " ".join(adjust(pack.archive_options(payload, stored))) + " stored:" + ",".join(stored)

    def build(tmp):
        work = os.path.join(WORK, name + ".packing")
        shutil.rmtree(work, ignore_errors=True)
        src = os.path.join(work, "payload")
        shutil.copytree(payload, src, symlinks=True, copy_function=os.link,
                        ignore=lambda d, names: [".complete"] if d == payload else [])
        pack.write_archive(src, tmp, work, adjust, store=STORE)
        shutil.rmtree(work)
    return cached_archive(payload, name, wanted, build)


def archive_facts(archive):
    """Compressed blocks (unpacked bytes each), the largest dictionary, the
    methods, and the stored (Copy) blocks' count and bytes."""
    out = subprocess.run(["7zz", "l", "-slt", archive], stdout=subprocess.PIPE, text=True, check=True).stdout
    blocks = {}
    stored = {}
    dicts = [0]
    methods = set()
    for item in out.split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in item.splitlines() if " = " in line)
        if fields.get("Block") and fields.get("Size"):
            into = stored if fields.get("Method") == "Copy" else blocks
            into[fields["Block"]] = into.get(fields["Block"], 0) + int(fields["Size"])
        if fields.get("Method") and "Path" in fields and fields.get("Block"):
            methods.add(fields["Method"])
            for m in re.finditer(r"LZMA2?:(\d+)([kmg]?)", fields["Method"]):
                v = int(m.group(1))
                dicts.append({"": 1 << v if v < 64 else v, "k": v << 10, "m": v << 20, "g": v << 30}[m.group(2)])
    return ([blocks[k] for k in sorted(blocks, key=int)], max(dicts), sorted(methods),
            (len(stored), sum(stored.values())))


SETTINGS = r'''
global_app_id = 1
global_version = "1.0.0.1"
global_install_path = "C:\\bench\\ours"
global_enable_ss_install = true
'''
# The silent run makes the install folder (global_install_path) itself; a
# mkdir through os.execute would add a cmd.exe start-up no install pays.
EXTRACT_SCRIPT = r'''
function KetraSE_OnInstall()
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


def make_nsis(payload, name):
    out = os.path.join(WORK, name + ".exe")
    if os.path.exists(out) and os.path.getmtime(out) > os.path.getmtime(os.path.join(payload, ".complete")):
        return out
    nsi = os.path.join(WORK, name + ".nsi")
    # Written beside and renamed when done: an interrupted build is never taken for a finished one.
    with open(nsi, "w") as f:
        f.write('Target amd64-unicode\nSetCompressor /SOLID lzma\nName "bench"\nOutFile "%s.part"\n'
                'InstallDir "C:\\bench\\nsis"\nRequestExecutionLevel user\nSection\n  SetOutPath "$INSTDIR"\n'
                '  File /r /x .complete "%s/*.*"\nSectionEnd\n' % (out, payload))
    t0 = time.monotonic()
    subprocess.run(["makensis", "-V1", nsi], check=True)
    os.replace(out + ".part", out)
    log("%s: made in %.0f s" % (name, time.monotonic() - t0))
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
    return sum(os.path.getsize(os.path.join(b, n)) for b, _, ns in os.walk(root) for n in ns if n != ".complete")


def best(runs):
    return min(runs, key=lambda r: r[0])


def probe(prefix, archive):
    """Extraction's phases timed apart under wine64 (bench/payload_probe.cpp): best of the runs."""
    exe = prefix.put(os.path.join(wine.BUILD, "bench", "payload_probe.exe"), "C:\\bin")
    arc = prefix.put(archive, "C:\\bin")
    phases = {}
    for _ in range(RUNS):
        scratch = prefix.host_path("C:\\probe")
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        # Into a file, not a pipe: Wine's service processes inherit the handle
        # and keep a pipe open for as long as the server runs.
        report = os.path.join(WORK, "probe.txt")
        with open(report, "w") as f:
            subprocess.run([wine.WINE, exe, arc, "C:\\probe"], env=prefix.env, cwd=prefix.drive_c, check=True,
                           stdout=f)
        with open(report) as f:
            out = f.read()
        for line in out.splitlines():
            name, seconds = line.split()[:2]
            assert "failed" not in line, line
            phases[name] = min(phases.get(name, float("inf")), float(seconds))
        shutil.rmtree(scratch, ignore_errors=True)
    os.remove(prefix.host_path("C:\\bin\\" + os.path.basename(archive)))
    return phases


def measure(scale, payload, archive, nsis):
    """One payload size: native 7zz, our extraction and install, NSIS's install (when given)."""
    unpacked = tree_size(payload)
    r = {"scale": scale, "unpacked": unpacked, "files": len(payload_files(payload)),
         "archive": os.path.getsize(archive)}
    r["blocks"], r["dictionary"], r["methods"], r["stored"] = archive_facts(archive)
    out = os.path.join(WORK, "native-out")
    r["native"], r["native1"] = [], []
    for _ in range(RUNS):
        for threads, dest in ((None, r["native"]), ("-mmt1", r["native1"])):
            shutil.rmtree(out, ignore_errors=True)
            dest.append(timed(["7zz", "x", "-bd", "-y", "-o" + out] + ([threads] if threads else []) + [archive]))
            assert tree_size(out) == unpacked
    shutil.rmtree(out, ignore_errors=True)
    log("x%d: native done" % scale)

    ours = make_installer(archive, EXTRACT_SCRIPT, "ketra-bench-x%d" % scale)
    idle = make_installer(archive, IDLE_SCRIPT, "ketra-idle-x%d" % scale)
    r["call"], r["install"], r["idle"], r["nsis"] = [], [], [], []
    with wine.Prefix("bench") as prefix:
        subprocess.run([wine.WINESERVER, "-p"], env=prefix.env, check=True)  # keep the server up between runs
        exe = {"ours": prefix.put(ours, "C:\\bin"), "idle": prefix.put(idle, "C:\\bin")}
        if nsis:
            exe["nsis"] = prefix.put(nsis, "C:\\bin")
        wine_run(prefix, "cmd.exe", ["/c", "exit"])  # warm the prefix
        if scale == 1:
            r["phases"] = probe(prefix, archive)
        for _ in range(RUNS):
            for d in ("ours", "nsis"):
                shutil.rmtree(prefix.host_path("C:\\bench\\" + d), ignore_errors=True)
            r["idle"].append(wine_run(prefix, exe["idle"], ["/InstallSlience", "true"]))
            wall, peak = wine_run(prefix, exe["ours"], ["/InstallSlience", "true"])
            with open(prefix.host_path("C:\\bench\\time.txt")) as f:
                ok, seconds = f.read().split()
            assert ok == "true", "extraction failed"
            assert tree_size(prefix.host_path("C:\\bench\\ours")) == unpacked
            r["call"].append((float(seconds), peak))
            r["install"].append((wall, peak))
            shutil.rmtree(prefix.host_path("C:\\bench\\ours"), ignore_errors=True)
            if nsis:
                r["nsis"].append(wine_run(prefix, exe["nsis"], ["/S", "/D=C:\\bench\\nsis"]))
                assert tree_size(prefix.host_path("C:\\bench\\nsis")) == unpacked
                shutil.rmtree(prefix.host_path("C:\\bench\\nsis"), ignore_errors=True)
    log("x%d: wine runs done" % scale)
    for f in (ours, idle):
        os.remove(f)
    return r


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        m = re.search(r"^model name\s*:\s*(.*)$", f.read(), re.M)
        if m:
            cpu = m.group(1)
    wine_version = subprocess.run([wine.WINE, "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
    sz_version = subprocess.run(["7zz"], stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[0]
    load = open("/proc/loadavg").read().split()[0]
    return "%s, %d cores, %s %s, %s, %s; load average at the start %s" % (
        cpu, os.cpu_count(), platform.system(), platform.release(), wine_version, sz_version, load)


def report(results, single, started, pack):
    x1 = results[0]
    mb = x1["unpacked"] / MB
    a, b, b1 = best(x1["call"]), best(x1["native"]), best(x1["native1"])
    oi, idle = best(x1["install"]), best(x1["idle"])

    def peak(r, key):
        return max(p for _, p in r[key])

    def share(r):
        # The archive is read in place from the installer's mapped image: its
        # pages are the executable file's own, resident once the digest pass
        # has read them, and not extraction's memory.
        return peak(r, "install") - peak(r, "idle") - r["archive"]

    def old_share(r):
        # The whole-block decoder held the largest block in one buffer that
        # also served as the dictionary; with the former packer options the
        # block is the whole payload (the former results measured the share
        # as the block's size).
        return r["unpacked"]

    lines = [
        "# Extraction benchmark",
        "",
        "Written by `make bench` (bench/extract_bench.py) on %s UTC, %d runs of each (best kept)." % (
            started.strftime("%Y-%m-%d %H:%M"), RUNS),
        "",
        "Machine: %s" % machine(),
        "",
        "Payload x1: %d files, %.1f MB unpacked; archive %.1f MB as the packer makes it: %d compressed solid "
        "blocks of %s MB%s; dictionary %.1f MB; methods %s." % (
            x1["files"], mb, x1["archive"] / MB, len(x1["blocks"]), " / ".join("%.1f" % (v / MB) for v in x1["blocks"]),
            ", and %d files stored (%.1f MB, one Copy block each)" % (x1["stored"][0], x1["stored"][1] / MB) if x1["stored"][0] else "",
            x1["dictionary"] / MB, "; ".join(x1["methods"])),
        "",
    ]
    if single:
        lines += ["Compressed size against one solid LZMA2 block of everything (the first packer options, "
                  "dictionary %.1f MB): "
                  "%.2f MB ours against %.2f MB single, %+.2f %%." % (
                      single["dictionary"] / MB, x1["archive"] / MB, single["archive"] / MB,
                      100.0 * (x1["archive"] - single["archive"]) / single["archive"]), ""]
    rows = [
        ("a) Lua_UnCompress7z under wine64 (the call)", a[0]),
        ("b) native 7zz x (default threads)", b[0]),
        ("b1) native 7zz x -mmt1", b1[0]),
        ("d) our installer, silent, whole process", oi[0]),
    ]
    if x1["nsis"]:
        rows.append(("d) NSIS installer /S, whole process", best(x1["nsis"])[0]))
    rows.append(("   our installer doing nothing (start-up cost)", idle[0]))
    lines += ["| Measurement (x1) | Seconds | MB/s of output |", "|---|---:|---:|"]
    for label, sec in rows:
        lines.append("| %s | %.2f | %s |" % (label, sec, "-" if label.startswith("   ") else "%.1f" % (mb / sec)))
    lines += ["", "| Ratio | Value | Goal |", "|---|---:|---|",
              "| throughput ours / native 7zz x (default threads) | %.2f | >= 1.30 |" % (b[0] / a[0]),
              "| throughput ours / native 7zz x -mmt1 | %.2f | |" % (b1[0] / a[0])]
    if x1["nsis"]:
        lines.append("| whole silent install, time ours / NSIS | %.2f | <= 0.35 |" % (oi[0] / best(x1["nsis"])[0]))
    if x1.get("phases"):
        lines += ["", "Where the time goes (x1 archive read from memory under wine64, bench/payload_probe.cpp):", "",
                  "| Phase | Seconds |", "|---|---:|"]
        lines += ["| %s | %.2f |" % (name, sec) for name, sec in x1["phases"].items()]
    lines += ["", "| Peak resident memory (x1) | MB |", "|---|---:|",
              "| our installer extracting (wine process) | %.1f |" % (peak(x1, "install") / MB),
              "| our installer doing nothing (wine process) | %.1f |" % (peak(x1, "idle") / MB),
              "| extraction's own share (difference, less the archive's mapped pages; goal <= 160) | %.1f |" % (share(x1) / MB),
              "| native 7zz x | %.1f |" % (peak(x1, "native") / MB),
              "| native 7zz x -mmt1 | %.1f |" % (peak(x1, "native1") / MB)]
    if x1["nsis"]:
        lines.append("| NSIS installer | %.1f |" % (peak(x1, "nsis") / MB))
    lines += ["", "| Scaling | unpacked MB | archive MB | compressed blocks | ours: extraction's share MB | ours: call s |"
              " 7zz x peak MB | 7zz x s | former whole-block decoder's share MB (computed) |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        lines.append("| x%d | %.1f | %.1f | %d | %.1f | %.2f | %.1f | %.2f | %.1f |" % (
            r["scale"], r["unpacked"] / MB, r["archive"] / MB, len(r["blocks"]), share(r) / MB, best(r["call"])[0],
            peak(r, "native") / MB, best(r["native"])[0], old_share(r) / MB))
    shares = [share(r) for r in results]
    if len(shares) > 1:
        if FAST_SCALED:
            lines += ["", "Payloads above x1 compressed at -mx=1 (BENCH_FAST_SCALED): same blocks split and "
                      "dictionary, so the same decoder memory; their times are not comparable with x1's."]
        lines += ["", "Our extraction's share varies by %+.1f %% from x1 to x%d (goal: within 10 %%)." % (
            100.0 * (shares[-1] - shares[0]) / shares[0], results[-1]["scale"])]
    lines += binary_sizes(pack)
    lines.append("")
    text = "\n".join(lines)
    notes_path = os.path.join(ROOT, "bench", "NOTES.md")
    if os.path.exists(notes_path):
        with open(notes_path) as f:
            text += "\n" + f.read()
    with open(os.path.join(ROOT, "bench", "RESULTS.md"), "w") as f:
        f.write(text)
    print(text)


# What the installer's own machinery weighs in every download: each shipped
# binary raw and as archived alone in a payload (the packer's options), for the
# trees that are built.
SHIPPED = [("installers", "minimal_setup.exe", "host (smallest script, with the skin)"),
           ("payload", "Uninstall.exe", "uninstaller"), ("payload", "func_helper.dll", "helper DLL"),
           ("payload", "tallystat.dll", "statistics DLL"), ("payload", "LumoDesktopCalendar.exe", "sample application")]
NSIS_STUBS = {"win32": "lzma-x86-unicode", "win64": "lzma-amd64-unicode"}


def binary_sizes(pack):
    lines = []
    for arch in ("win32", "win64"):
        tree = os.path.join(ROOT, "build", arch)
        files = {name: os.path.join(tree, folder, name) for folder, name, _ in SHIPPED}
        setup = os.path.join(tree, "installers", "LumoDesktopCalendar_setup.exe")
        if not all(os.path.exists(f) for f in files.values()) or not os.path.exists(setup):
            continue
        packed = {}
        for name, path in files.items():
            if name == "minimal_setup.exe":
                continue
            work = os.path.join(WORK, "sizes-" + arch)
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(os.path.join(work, "src"))
            shutil.copy(path, os.path.join(work, "src"))
            archive = os.path.join(work, "one.7z")
            pack.write_archive(os.path.join(work, "src"), archive, work)
            packed[name] = os.path.getsize(archive)
            shutil.rmtree(work)
        raw = {name: os.path.getsize(path) for name, path in files.items()}
        lines += ["", "Shipped binaries (%s, stripped; debug information in build/%s/symbols/):" % (arch, arch), "",
                  "| Binary | Raw KB | In the payload KB |", "|---|---:|---:|"]
        for _, name, what in SHIPPED:
            lines.append("| %s, %s | %.0f | %s |" % (name, what, raw[name] / 1000,
                                                    "%.0f" % (packed[name] / 1000) if name in packed else "-"))
        stub = os.path.join("/usr/share/nsis/Stubs", NSIS_STUBS[arch])
        if os.path.exists(stub):
            lines.append("| NSIS stub (%s), for comparison | %.0f | - |" % (NSIS_STUBS[arch], os.path.getsize(stub) / 1000))
        # The host itself, the statistics DLL once more as a raw resource of the
        # installer, and the payload's own machinery, compressed.
        machinery = raw["minimal_setup.exe"] + raw["tallystat.dll"] + sum(
            packed[n] for n in ("Uninstall.exe", "func_helper.dll", "tallystat.dll"))
        total = os.path.getsize(setup)
        lines += ["", "Sample download LumoDesktopCalendar_setup.exe: %.0f KB, of which the installer's machinery "
                  "(host, tallystat.dll as a resource, and Uninstall.exe, func_helper.dll and tallystat.dll in the "
                  "payload) about %.0f KB (%.0f %%)." % (total / 1000, machinery / 1000, 100.0 * machinery / total)]
    return lines


def main():
    if not shutil.which("makensis") or not os.path.exists("/usr/bin/time"):
        sys.exit("bench: needs makensis and /usr/bin/time (make setup installs nsis and time)")
    started = datetime.datetime.utcnow()
    os.makedirs(WORK, exist_ok=True)
    pack = packer()
    x1_dir = os.path.join(WORK, "payload-x1")
    log("payload x1")
    make_payload_x1(x1_dir)
    results = []
    single = None
    for scale in SCALES:
        payload = x1_dir
        if scale != 1:
            payload = os.path.join(WORK, "payload-x%d" % scale)
            make_payload_scaled(x1_dir, payload, scale)
        log("archive x%d" % scale)

        def adjust(options):
            if scale != 1 and FAST_SCALED:
                return ["-mx=1" if o == "-mx=7" else o for o in options]
            return options
        archive = make_packed_archive(pack, payload, "payload-x%d%s" % (scale, "-store" if STORE else ""), adjust)
        nsis = None
        if scale == 1:
            # The former packer options (one solid block) for the size comparison.
            one = make_archive(payload, "payload-x1-single", ["-mx=7", "-ms=on", "-m0=LZMA2", "-mf=BCJ2"])
            single = {"archive": os.path.getsize(one)}
            single["blocks"], single["dictionary"], _, _ = archive_facts(one)
            log("nsis x1")
            nsis = make_nsis(payload, "nsis-bench-x1")
        log("measuring x%d" % scale)
        results.append(measure(scale, payload, archive, nsis))
    report(results, single, started, pack)


if __name__ == "__main__":
    main()
