"""Runs Windows programs of the build in fresh Wine prefixes for end-to-end tests.

Each Prefix is a copy of the build tree's template prefix with its own
wineserver; closing it ends that wineserver and removes the copy. A Prefix can
capture debug traces (DBWIN), answer message boxes, and pack installers.
Waiting for what a program does is wait_until (waiting.py), also offered here.
"""
import getpass
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from waiting import WaitTimeout, wait_until  # noqa: F401 (offered to the tests as wine.wait_until)

ROOT = os.environ.get("KETRA_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KETRA_BUILD") or os.path.join(ROOT, "build", "win64")
ARCH = os.environ.get("KETRA_ARCH", "win64")
TEMPLATE = os.environ.get("KETRA_WINE_TEMPLATE") or os.path.join(ROOT, "build", "wine", "template")
RUNS = os.environ.get("KETRA_WINE_RUNS") or os.path.join(ROOT, "build", "wine", "runs")
HARNESS = os.path.join(BUILD, "harness")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"

IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7


def ensure_template():
    subprocess.run([os.path.join(ROOT, "tests", "harness", "make-prefix.sh"), TEMPLATE], check=True)


def packed_chunk(src, name, arch=None):
    """The bytes of the script src as the packer compiles it into resource name:
    line information kept under that name, everything else of its debug text stripped."""
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    import luachunk
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "chunk.luac")
        subprocess.run(["luac5.2", "-o", out, str(src)], check=True)
        with open(out, "rb") as f:
            return luachunk.convert(f.read(), 4 if (arch or ARCH) == "win32" else 8, "=" + name)


def pack(output, settings, install, uninstall=None, arch=None, payload=None, skin=None, extra=(), build_dir=None):
    """Packs an installer with tools/pack-installer; returns the output path."""
    if build_dir is None:
        build_dir = BUILD if (arch or ARCH) == ARCH else os.path.join(ROOT, "build", arch)
    cmd = [os.path.join(ROOT, "tools", "pack-installer"), "--settings", settings, "--install", install,
           "--uninstall", uninstall or install, "--arch", arch or ARCH, "-o", output, "--build-dir", build_dir]
    # Each pack's debug information (tens of MB) stays beside the test's installer,
    # not in the build tree where every run would add to it.
    if "--symbols" not in extra:
        cmd += ["--symbols", os.path.join(os.path.dirname(os.path.abspath(output)), "symbols")]
    if payload:
        cmd += ["--payload", payload]
    if skin:
        cmd += ["--skin", skin]
    cmd += list(extra)
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        raise RuntimeError("pack-installer failed:\n" + p.stdout)
    return output


class Prefix:
    def __init__(self, name="test", fresh=False):
        """fresh: make a new prefix in place (minutes when 32-bit programs can
        run, since Wine then sets up the 32-bit side too) instead of copying
        the template."""
        os.makedirs(RUNS, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=RUNS)
        self.path = os.path.join(self.dir, "prefix")
        if fresh:
            subprocess.run([os.path.join(ROOT, "tests", "harness", "make-prefix.sh"), self.path], check=True)
        else:
            ensure_template()
            subprocess.run(["cp", "-a", TEMPLATE, self.path], check=True)
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", WINESERVER=WINESERVER)
        self.env.pop("DISPLAY", None)
        self._trace_proc = None
        self._trace_file = None
        self._procs = []

    # --- paths -------------------------------------------------------------
    @property
    def drive_c(self):
        return os.path.join(self.path, "drive_c")

    def host_path(self, win_path):
        """Linux path of a C:\\ path in this prefix."""
        assert win_path[:3].upper() == "C:\\", win_path
        return os.path.join(self.drive_c, *[p for p in win_path[3:].split("\\") if p])

    def win_path(self, host_path):
        rel = os.path.relpath(host_path, self.drive_c)
        assert not rel.startswith(".."), host_path
        return "C:\\" + rel.replace("/", "\\")

    def temp_dir(self):
        """The user's temporary folder (host path), as the prefix's environment names it."""
        with open(os.path.join(self.path, "user.reg"), encoding="utf-8", errors="replace") as f:
            m = re.search(r'^"TEMP"=(?:str\(2\):)?"([^"]*)"', f.read(), re.M)
        temp = m.group(1).replace("\\\\", "\\") if m else "%USERPROFILE%\\Temp"
        temp = temp.replace("%USERPROFILE%", "C:\\users\\" + getpass.getuser())
        d = self.host_path(temp)
        os.makedirs(d, exist_ok=True)
        return d

    def put(self, src, win_dir="C:\\test", name=None):
        """Copies a host file into the prefix; returns its Windows path."""
        dst_dir = self.host_path(win_dir)
        os.makedirs(dst_dir, exist_ok=True)
        dst = os.path.join(dst_dir, name or os.path.basename(src))
        shutil.copyfile(src, dst)
        return win_dir.rstrip("\\") + "\\" + os.path.basename(dst)

    # --- processes -----------------------------------------------------------
    def start(self, program, args=(), cwd=None):
        """Starts a Windows program (Windows or host path) without waiting."""
        # Output goes to a file, not a pipe: a program the process starts (an
        # installed application) inherits it, and a pipe would stay open
        # until that program ends.
        path = os.path.join(self.dir, "output-%d.log" % len(self._procs))
        with open(path, "wb") as log:
            p = subprocess.Popen([WINE, program] + list(args), env=self.env, cwd=cwd or self.drive_c,
                                 stdout=log, stderr=subprocess.STDOUT)
        p.output_path = path  # what the program printed, once it has ended
        self._procs.append(p)
        return p

    def run(self, program, args=(), timeout=120, cwd=None):
        """Runs a program to its end; returns its exit code."""
        p = self.start(program, args, cwd)
        try:
            return p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise

    def harness(self, name):
        return os.path.join(HARNESS, name + ".exe")

    def start_listen_window(self, hwnd_file, count_file, seconds):
        """Starts the harness's listen window, which counts the messages it
        gets into count_file for that many seconds; returns its handle as the
        decimal text it wrote to hwnd_file."""
        listener = self.start(self.harness("listen_window"), [self._z(hwnd_file), self._z(count_file), str(seconds)])
        return wait_until(lambda: os.path.exists(hwnd_file) and open(hwnd_file).read(), 60,
                          what="the listen window's handle", alive=listener)

    # --- traces --------------------------------------------------------------
    def start_traces(self):
        """Starts the DBWIN listener; later traces() returns what every process wrote."""
        self._trace_file = os.path.join(self.dir, "traces.bin")
        ready = os.path.join(self.dir, "traces.ready")
        self._trace_proc = self.start(self.harness("dbwin_listen"), [self._z(self._trace_file), self._z(ready)])
        wait_until(lambda: os.path.exists(ready), 60, what="the trace listener to start", interval=0.05,
                   alive=self._trace_proc)

    def traces(self):
        """Every debug message so far, as text, in order."""
        if not self._trace_file or not os.path.exists(self._trace_file):
            return []
        time.sleep(0.2)  # the listener writes each message as it comes
        with open(self._trace_file, "rb") as f:
            data = f.read()
        return [m.decode("utf-8", "replace") for m in data.split(b"\0")[:-1]]

    def xm_traces(self):
        """Only this system's lines ("xm " prefix), without that prefix."""
        return [t[3:] for t in self.traces() if t.startswith("xm ")]

    # --- message boxes -------------------------------------------------------
    def answer_box(self, button=IDOK, timeout=60, pid=0):
        """Waits for a message box, answers it (button 0: read only) and returns what it showed."""
        out = os.path.join(self.dir, "box-%d.json" % time.time_ns())
        try:
            rc = self.run(self.harness("msgbox_answer"), [self._z(out), str(button), str(timeout * 1000), str(pid)],
                          timeout=timeout + 60)
        except subprocess.TimeoutExpired:
            # A stalled look (a busy machine, a prefix still starting its
            # desktop) is "no box seen"; callers that need one fail on that.
            sys.stderr.write("msgbox_answer did not end; taken as no box\n")
            return None
        if rc == 1:
            return None
        if rc != 0:
            raise RuntimeError("msgbox_answer failed with %d" % rc)
        with open(out, encoding="utf-8") as f:
            return json.load(f)

    # --- registry ------------------------------------------------------------
    def reg_query(self, key, value=None):
        """Output of 'reg query' for a key (and value), or None when missing."""
        args = ["reg", "query", key] + (["/v", value] if value is not None else [])
        p = subprocess.run([WINE] + args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return p.stdout.decode("utf-8", "replace") if p.returncode == 0 else None

    def reg_add(self, key, value, data, kind="REG_SZ"):
        """Writes one registry value (value None: the key's default value)."""
        name = ["/ve"] if value is None else ["/v", value]
        subprocess.run([WINE, "reg", "add", key] + name + ["/t", kind, "/d", data, "/f"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def _z(self, host_path):
        """A host path as the Windows side sees it (through drive Z:)."""
        return "Z:" + os.path.abspath(host_path).replace("/", "\\")

    def z_path(self, host_path):
        return self._z(host_path)

    def close(self):
        for p in self._procs:
            if p.poll() is None:
                p.kill()
        subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for p in self._procs:
            try:
                p.wait(timeout=10)
            except Exception:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
