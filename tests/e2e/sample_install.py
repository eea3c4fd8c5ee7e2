"""Shared pieces of the sample install tests and the demonstration: loopback
statistics servers, an installer packed from the real scripts and the build's
sample payload, and readers for what an install leaves in a prefix."""
import getpass
import http.server
import os
import re
import socket
import subprocess
import threading
import time

import wine
from waiting import WaitTimeout, wait_until

SCRIPTS = os.path.join(wine.ROOT, "scripts")
SKIN = os.path.join(wine.ROOT, "skin")
PAYLOAD = os.path.join(wine.BUILD, "payload")
INSTALL_DIR = "C:\\Program Files\\Harwell\\LumoDesktopCalendar"
REG = "SOFTWARE\\LumoDesktopCalendar"
UNINST = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoDesktopCalendarCorvane"
PRODUCT = "露莫桌面日历（原露莫ToDo）"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"


class StatServers:
    """A UDP server for the statistics events and an HTTP server for the
    reports, both on loopback; everything received is kept in order."""

    def __init__(self):
        self.datagrams = []
        self.posts = []  # (path, body bytes)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.udp.settimeout(0.2)
        self.udp_port = self.udp.getsockname()[1]
        servers = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                n = int(self.headers.get("Content-Length") or 0)
                servers.posts.append((self.path, self.rfile.read(n)))
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                self.wfile.write(b'{"code":0}')

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http_port = self.http.server_address[1]
        self._stop = False
        self._threads = [threading.Thread(target=self.http.serve_forever, daemon=True),
                         threading.Thread(target=self._receive, daemon=True)]
        for t in self._threads:
            t.start()

    def _receive(self):
        while not self._stop:
            try:
                data, _ = self.udp.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self.datagrams.append(data)

    def install_events(self):
        """(event code, union id) of every install event received. The
        statistics library sends "TS1 install ... union=N ... code=C"."""
        out = []
        for d in self.datagrams:
            text = d.decode("utf-8", "replace")
            if text.startswith("TS1 install"):
                code = re.search(r"\bcode=(\d+)", text)
                union = re.search(r"\bunion=(-?\d+)", text)
                out.append((int(code.group(1)) if code else None, int(union.group(1)) if union else None))
        return out

    def wait_for(self, condition, timeout=60):
        """The condition's value once it holds; False when it did not within the time."""
        try:
            return wait_until(condition, timeout, what="statistics received", interval=0.2)
        except WaitTimeout:
            return False

    def close(self):
        self._stop = True
        self.http.shutdown()
        self.http.server_close()
        self.udp.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def settings_text(servers=None, **overrides):
    """The build's settings with the statistics endpoints on the loopback servers."""
    with open(os.path.join(SCRIPTS, "settings.lua"), encoding="utf-8") as f:
        text = f.read()
    values = {}
    if servers:
        base = "http://127.0.0.1:%d" % servers.http_port
        values.update({
            "global_udp_install_uninstall_url": '"127.0.0.1"',
            "global_udp_un_install_port": str(servers.udp_port),
            "global_install_PostURL": '"%s/api/InstallStat"' % base,
            "global_Uninstall_PostURL": '"%s/api/UnInstallStat"' % base,
            "global_Uninstall_ReasonURL": '"%s/api/v1/feedback/add"' % base,
        })
    values.update(overrides)
    for key, value in values.items():
        text, n = re.subn(r"^%s = .*$" % re.escape(key), lambda _m: "%s = %s" % (key, value), text, flags=re.M)
        if n == 0:
            text += "\n%s = %s\n" % (key, value)
    return text


def build_installer(tmp_path, servers=None, name="LumoDesktopCalendar_setup.exe", payload=PAYLOAD, skin=None,
                    **overrides):
    """The sample installer; without a skin it has no window and can only install silently."""
    settings = tmp_path / "settings.lua"
    settings.write_text(settings_text(servers, **overrides), encoding="utf-8")
    return wine.pack(str(tmp_path / name), str(settings), os.path.join(SCRIPTS, "install.lua"),
                     os.path.join(SCRIPTS, "uninstall.lua"), payload=payload, skin=skin)



def damaged_payload(tmp_path):
    """The sample payload archived, then with bytes of its packed data flipped:
    it opens, but its data fails the checks."""
    archive = tmp_path / "payload.7z"
    subprocess.run(["7zz", "a", "-t7z", "-bd", "-y", "-m0=LZMA2", str(archive), "."], cwd=PAYLOAD, check=True,
                   stdout=subprocess.DEVNULL)
    data = bytearray(archive.read_bytes())
    for i in range(64, min(len(data) - 64, 4096)):
        data[i] ^= 0x5A
    archive.write_bytes(bytes(data))
    return archive

def settings_chunk(tmp_path, servers=None, **overrides):
    """GLOBAL_VAR.LUAC as the installer carries it (win64: the host's own format)."""
    src = tmp_path / "settings-chunk.lua"
    src.write_text(settings_text(servers, **overrides), encoding="utf-8")
    return wine.packed_chunk(src, "GLOBAL_VAR.LUAC")


def reg_values(prefix, key):
    """{value name: (type, data text)} of a key, or None when the key is missing.
    Read through "reg export" (a UTF-16 file), so texts keep every character;
    DWORD data is given as hexadecimal text, binary data as hex bytes."""
    out = os.path.join(prefix.dir, "export-%d.reg" % time.time_ns())
    p = prefix.start("reg", ["export", key, prefix.z_path(out), "/y"])
    p.wait(timeout=120)
    if not os.path.exists(out):
        return None
    with open(out, "rb") as f:
        text = f.read().decode("utf-16")
    os.remove(out)
    text = text.replace("\\\r\n  ", "").replace("\\\n  ", "")  # continued hex lines
    roots = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER"}
    root, _, rest = key.partition("\\")
    full_key = roots.get(root.upper(), root) + "\\" + rest
    values = {}
    section = None
    for line in text.splitlines():
        if line.startswith("["):
            section = line.strip("[]")
            continue
        if section is None or section.lower() != full_key.lower():
            continue
        m = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
        if not m:
            continue
        name = "" if m.group(1) == "@" else re.sub(r"\\(.)", r"\1", m.group(1)[1:-1])
        data = m.group(2)
        if data.startswith('"'):
            values[name] = ("REG_SZ", re.sub(r"\\(.)", r"\1", data[1:-1]))
        elif data.startswith("dword:"):
            values[name] = ("REG_DWORD", "0x" + data[6:])
        elif data.startswith("hex:"):
            values[name] = ("REG_BINARY", data[4:].replace(",", ""))
        else:
            values[name] = ("OTHER", data)
    return values


def dword(values, name):
    kind, data = values[name]
    assert kind == "REG_DWORD", (name, kind)
    return int(data, 16) if data.lower().startswith("0x") else int(data)


def user_dir(prefix, *parts):
    return prefix.host_path("C:\\users\\%s\\%s" % (getpass.getuser(), "\\".join(parts)))


def desktop(prefix):
    return user_dir(prefix, "Desktop")


def start_menu_programs(prefix):
    return user_dir(prefix, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")


def common_programs(prefix):
    return prefix.host_path("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs")


def link_target(path):
    """The target path stored in a shell link (its link-info's local base path,
    else the Unicode string data), enough to tell what a .lnk points at."""
    with open(path, "rb") as f:
        data = f.read()
    texts = re.findall(rb"(?:[\x20-\x7e]\x00){4,}", data)
    names = [t.decode("utf-16-le") for t in texts]
    names += [t.decode("latin-1") for t in re.findall(rb"[A-Za-z]:\\[\x20-\x7e]{3,}", data)]
    return [n for n in names if re.match(r"^[A-Za-z]:\\", n)]


def run_wait(prefix, program, args=(), timeout=300):
    """Runs a program to its end and returns its exit code without reading its
    output: a program that is the first to need the prefix's desktop or a
    service hands its output pipe on to them, and they outlive it."""
    p = prefix.start(program, list(args))
    try:
        return p.wait(timeout=timeout)
    except Exception:
        p.kill()
        raise


def run_silently(prefix, program, args=(), timeout=300):
    """Runs a program that should show nothing. A message box it shows anyway
    (a script error, a failure) is answered with OK and the run fails with its
    text, at once instead of after the timeout."""
    p = prefix.start(program, list(args))

    def ended():
        if p.poll() is not None:
            return True
        _fail_on_box(prefix, p)
        return False
    try:
        wait_until(ended, timeout, what="%s to end" % program, interval=0)
    except WaitTimeout:
        p.kill()
        raise
    return p.returncode


def _fail_on_box(prefix, proc=None):
    """Looks for a message box for 3 s; one that is there is answered with OK
    and fails the run with its text (after proc, when given, has ended)."""
    box = prefix.answer_box(wine.IDOK, timeout=3)
    if box:
        if proc is not None:
            proc.wait(timeout=60)
        raise AssertionError("unexpected message box %r: %s" % (box.get("title"), box.get("text")))


def wait_for_trace(prefix, text, timeout=120):
    """True once a trace line holds text; False when none did within the time."""
    try:
        return wait_until(lambda: any(text in t for t in prefix.xm_traces()), timeout,
                          what="a trace with %r" % text, interval=0.5)
    except WaitTimeout:
        return False


def record_lines(prefix):
    """What the sample application wrote to its record file in the user's temp folder."""
    path = os.path.join(prefix.temp_dir(), "LumoDesktopCalendar.record.txt")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def wait_for_trace_silently(prefix, text, timeout=300):
    """wait_for_trace for a run that should show nothing: a message box fails
    the wait at once with its text (the box is answered with OK)."""
    def seen():
        if wait_for_trace(prefix, text, timeout=3):
            return True
        _fail_on_box(prefix)
        return False
    try:
        return wait_until(seen, timeout, what="a trace with %r" % text, interval=0)
    except WaitTimeout:
        return False
