"""tallystat.dll against loopback servers started here: UDP datagrams for
events, HTTP posts through libcurl, and a bounded stat_close."""
import http.server
import os
import re
import socket
import ssl
import subprocess
import threading

import pytest

import wine

DLL = os.path.join(wine.BUILD, "companions", "tallystat.dll")
PROBE = os.path.join(wine.HARNESS, "tallystat_probe.exe")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.posts.append((self.path, body))
        if self.path == "/hang":  # a server that takes the request and never answers
            self.server.release.wait(30)
            return
        status = 500 if self.path == "/fail" else 200
        self.send_response(status)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


def serve(tls=None):
    """The recording server on a loopback port, wrapped in TLS when given a
    context; yields it and stops it."""
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    srv.posts = []
    srv.release = threading.Event()
    if tls:
        srv.socket = tls.wrap_socket(srv.socket, server_side=True)
    t = threading.Thread(target=srv.serve_forever, daemon=True)
    t.start()
    yield srv
    srv.release.set()
    srv.shutdown()
    srv.server_close()


@pytest.fixture
def http_server():
    yield from serve()


@pytest.fixture
def https_server(tmp_path):
    """The same server behind TLS, with a certificate made for 127.0.0.1 now."""
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(str(cert), str(key))
    yield from serve(ctx)


@pytest.fixture
def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(10)
    yield s
    s.close()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def probe(prefix, *commands, timeout=120):
    """Runs the probe with the DLL; returns [(command, result, ms)]."""
    dll = prefix.put(DLL)
    p = prefix.start(PROBE, [dll] + [str(c) for c in commands])
    p.wait(timeout=timeout)
    with open(p.output_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    assert p.returncode == 0, text
    rows = re.findall(r"^(\w+) result=(-?\d+) ms=(\d+)", text, re.M)
    return [(c, int(r), int(ms)) for c, r, ms in rows]


def datagrams(sock, count):
    got = []
    for _ in range(count):
        data, _ = sock.recvfrom(2048)
        got.append(data.decode("ascii"))
    return got


def test_events_arrive_as_datagrams_with_ids_and_version(prefix, udp):
    dispatch = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dispatch.bind(("127.0.0.1", 0))
    dispatch.settimeout(10)
    try:
        rows = probe(prefix, "appid", 111, "unionid", 1234, "level", 2, "version_ex", 3, 2, 4, 38,
                     "install_addr", "127.0.0.1", udp.getsockname()[1],
                     "dispatch_addr", "127.0.0.1", dispatch.getsockname()[1],
                     "init", "install", 1, "mutilaction", "25103,25106", "offline", "close", 5000)
        results = {c: r for c, r, _ in rows}
        assert results["init"] == 1 and results["install"] == 1
        assert datagrams(udp, 1) == ["TS1 install app=111 union=1234 ver=3.2.4.38 level=2 seq=1 code=1"]
        # Without an action or log-in address, actions and the offline notice go to the dispatch server.
        assert datagrams(dispatch, 2) == [
            "TS1 action app=111 union=1234 ver=3.2.4.38 level=2 seq=2 ids=25103,25106 flag=0",
            "TS1 offline app=111 union=1234 ver=3.2.4.38 level=2 seq=3",
        ]
    finally:
        dispatch.close()


def test_events_before_init_or_after_close_are_refused(prefix, udp):
    port = udp.getsockname()[1]
    rows = probe(prefix, "install_addr", "127.0.0.1", port, "install", 1, "init", "close", 1000, "install", 3)
    assert [r[:2] for r in rows if r[0] == "install"] == [("install", 0), ("install", 0)]
    udp.settimeout(1)
    with pytest.raises(socket.timeout):
        udp.recvfrom(2048)


def test_http_post_sends_the_exact_body_and_reports_2xx_only(prefix, http_server):
    base = "http://127.0.0.1:%d" % http_server.server_address[1]
    dead = "http://127.0.0.1:%d/x" % closed_port()
    body = "id=7&reason=too+slow&text=%E4%B8%AD"
    rows = probe(prefix, "init",
                 "post", base + "/ok", body, 1,
                 "post", base + "/ok", "-", 1,
                 "post", base + "/fail", body, 1,
                 "post", dead, body, 1,
                 "close", 1000)
    posts = [r for r in rows if r[0] == "post"]
    assert [r[1] for r in posts] == [1, 1, 0, 0]
    assert http_server.posts == [("/ok", body.encode()), ("/ok", b""), ("/fail", body.encode())]
    # A closed port fails fast, well inside the 10 s transfer time-out.
    assert posts[3][2] < 10000


def test_close_with_a_dead_server_returns_within_its_bound(prefix, http_server):
    base = "http://127.0.0.1:%d" % http_server.server_address[1]
    rows = probe(prefix, "init", "post", base + "/hang", "x", 0, "sleep", 1000, "close", 50, "install", 1)
    assert rows[1][:2] == ("post", 2)  # queued, not waited for
    close_ms = rows[3][2]
    # 50 ms of draining, then at most 250 ms for the sender to stop; allow Wine some slack.
    assert close_ms < 50 + 250 + 400, rows
    assert rows[4][:2] == ("install", 0)
    assert http_server.posts and http_server.posts[0][0] == "/hang"


def test_https_post_goes_through_schannel(prefix, https_server):
    # Wine's Schannel does not enforce certificate validation, so a certificate
    # of our own is accepted here; on Windows the system store decides.
    url = "https://127.0.0.1:%d/ok" % https_server.server_address[1]
    rows = probe(prefix, "init", "post", url, "a=1", 1, "close", 1000)
    assert rows[1][:2] == ("post", 1)
    assert https_server.posts == [("/ok", b"a=1")]


def test_environment_proxy_only_outside_an_elevated_process(prefix, http_server):
    # The environment names a proxy that does not answer.
    dead_proxy = "http://127.0.0.1:%d" % closed_port()
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        prefix.env[name] = dead_proxy
    prefix.env.pop("no_proxy", None)
    prefix.env.pop("NO_PROXY", None)
    base = "http://127.0.0.1:%d" % http_server.server_address[1]
    rows = probe(prefix, "elevated", "init", "post", base + "/direct", "x", 1,
                 # A proxy named by the settings is used in any process; the
                 # target's name is the proxy's to resolve.
                 "proxy", base, "post", "http://target.ketra.invalid/via", "y", 1, "close", 1000)
    elevated = rows[0][1] == 1
    posts = [r[1] for r in rows if r[0] == "post"]
    if elevated:
        assert posts == [1, 1]
        assert http_server.posts == [("/direct", b"x"), ("http://target.ketra.invalid/via", b"y")]
    else:
        assert posts == [0, 1]
        assert http_server.posts == [("http://target.ketra.invalid/via", b"y")]

