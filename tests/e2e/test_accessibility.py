"""The install window as a screen reader sees it from another process: the
controls of each view with their roles, names, states and values
(AccessibleObjectFromWindow, AccessibleChildren), and the events it hears
(SetWinEventHook out of context) while the focus moves, an option flips and
the progress climbs."""
import os

import wine
from waiting import wait_until
from test_install_window import WAIT, Run, build, place_app

READER = os.path.join(wine.BUILD, "helpers", "ketra_acc_reader.exe")


def reader(prefix, *args):
    p = prefix.start(READER, list(args))
    rc = p.wait(90)
    with open(p.output_path, "rb") as f:
        return rc, f.read().decode("utf-8")


def tree(prefix):
    """The client object's row, then one row per child: (role, name, states,
    value, action, (left, top, width, height))."""
    rc, out = reader(prefix, "tree")
    assert rc == 0, out
    rows = []
    for line in out.splitlines():
        role, name, states, value, action, loc = line.split("\t")
        rows.append((role, name, set(states.split("|")), value, action, tuple(int(v) for v in loc.split(","))))
    return rows


def act(prefix, name):
    rc, out = reader(prefix, "act", name)
    assert rc == 0, (name, out)


class Listener:
    """The reader's event hook on the installer's process, for a while."""

    def __init__(self, prefix, seconds):
        self.proc = prefix.start(READER, ["events", str(seconds)])
        wait_until(lambda: "ready" in self.lines()[:1], 60, what=lambda: "the reader's hook: %r" % self.lines(),
                   alive=self.proc)

    def lines(self):
        with open(self.proc.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace").splitlines()

    def events(self, kind=None):
        """(event, child id, window class, role, name, states, value) rows."""
        rows = [tuple(l.split("\t")) for l in self.lines()[1:]]
        rows = [r for r in rows if len(r) == 7]
        return [r for r in rows if kind is None or r[0] == kind]

    def wait_for(self, check, timeout=60):
        wait_until(lambda: check(self.events()), timeout, interval=0.2,
                   what=lambda: "events; the last ones: %r" % self.events()[-30:])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


FIRST_VIEW = [
    ("pushbutton", "快速安装"),
    ("checkbutton", "我已阅读并同意"),
    ("link", "《安装许可协议》"),
    ("text", "安装位置"),
    ("pushbutton", "浏览"),
    ("checkbutton", "创建桌面快捷方式"),
    ("checkbutton", "开机启动露莫桌面日历"),
    ("pushbutton", "最小化"),
    ("pushbutton", "关闭"),
]


def inside(loc, window):
    x, y, w, h = loc
    return w > 0 and h > 0 and window[0] <= x and x + w <= window[2] and window[1] <= y and y + h <= window[3]


def test_reader_sees_each_view_and_hears_focus_state_and_progress(prefix, tmp_path):
    exe = prefix.put(build(tmp_path, explorer="false", wait=WAIT))
    place_app(prefix)
    run = Run(prefix, None, exe)
    run.wait_hook("BeforeInit")
    rc, text = run.driver_output("rect")
    assert rc == 0
    window = tuple(int(v) for v in text.split())

    # First view: the window's title, then its controls in order.
    rows = tree(prefix)
    print("\n".join("\t".join([r, n, "|".join(sorted(s)), v, a]) for r, n, s, v, a, _ in rows))
    assert rows[0][:2] == ("client", "露莫桌面日历安装")
    assert [(r, n) for r, n, *_ in rows[1:]] == FIRST_VIEW
    by_name = {n: (s, v, a, loc) for _, n, s, v, a, loc in rows[1:]}
    for name in ("我已阅读并同意", "创建桌面快捷方式", "开机启动露莫桌面日历"):
        assert {"checked", "focusable"} <= by_name[name][0], name
        assert by_name[name][2] == "取消选中"
    assert "unavailable" not in by_name["快速安装"][0] and by_name["快速安装"][2] == "按下"
    assert "linked" in by_name["《安装许可协议》"][0] and by_name["《安装许可协议》"][2] == "跳转"
    assert by_name["安装位置"][1] == "C:\\test\\app"  # the folder, filled in from the settings
    for name, (states, _, _, loc) in by_name.items():
        assert "invisible" not in states, name
        assert inside(loc, window), (name, loc, window)

    listener = Listener(prefix, 240)
    try:
        # Tab moves the focus from control to control, into the folder box
        # (whose own window announces it); each move is heard with the name of
        # the control that has it.
        def moves(ev):
            return [e for e in ev if e[0] == "focus" and (e[2], e[1]) != ("CDlgInstall", "0")]
        for _ in range(4):
            assert reader(prefix, "tab")[0] == 0
        listener.wait_for(lambda ev: len(moves(ev)) >= 4)
        focus = moves(listener.events())
        names = [e[4] for e in focus]
        assert ("Edit", "text", "安装位置", "C:\\test\\app") in [(e[2], e[3], e[4], e[6]) for e in focus], focus
        assert all(n in dict((b, a) for a, b in FIRST_VIEW) for n in names), names
        assert all(a != b for a, b in zip(names, names[1:])), names
        assert all("focused" in e[5].split("|") for e in focus), focus
        focused = [n for _, n, s, *_ in tree(prefix)[1:] if "focused" in s]
        assert focused == names[-1:], (focused, names)

        # Unticking the licence: the option's state change, and the install
        # button becomes unavailable; ticking it again undoes both.
        act(prefix, "我已阅读并同意")
        listener.wait_for(lambda ev: any(e[0] == "statechange" and e[4] == "快速安装" and "unavailable" in e[5]
                                         for e in ev))
        changes = listener.events("statechange")
        licence = [e for e in changes if e[4] == "我已阅读并同意"]
        assert licence and "checked" not in licence[0][5].split("|"), changes
        assert "unavailable" in {n: s for _, n, s, *_ in tree(prefix)[1:]}["快速安装"]
        act(prefix, "我已阅读并同意")
        listener.wait_for(lambda ev: any(e[0] == "statechange" and e[4] == "快速安装" and "unavailable" not in e[5]
                                         for e in ev))

        # The install view: the progress bar with a value that grows.
        act(prefix, "快速安装")
        run.wait_hook("OnInstall")
        listener.wait_for(lambda ev: len(ev) and any(e[0] == "show" for e in ev))
        seen = []

        def two_values():
            bars = [(r, n, v) for r, n, _, v, *_ in tree(prefix)[1:] if r == "progressbar"]
            assert len(bars) == 1 and bars[0][1] == "安装进度", bars
            seen.append(int(bars[0][2].rstrip("%")))
            return len(set(seen)) >= 2
        wait_until(two_values, 60, what=lambda: "two values of the bar: %r" % seen, interval=1)
        assert seen == sorted(seen) and seen[-1] > seen[0], seen
        assert not any(n in ("最小化", "关闭", "快速安装") for _, n, *_ in tree(prefix)[1:])
        # Value changes, as the bar climbs by 2 every 300 ms: a few a second.
        listener.wait_for(lambda ev: len([e for e in ev if e[0] == "valuechange"]) >= 6)
        values = [int(e[6].rstrip("%")) for e in listener.events("valuechange")]
        assert values == sorted(values) and values[-1] > values[0], values
        assert all(e[3] == "progressbar" and e[4] == "安装进度" for e in listener.events("valuechange"))

        # The complete view: the finish button, the caption buttons back.
        open(prefix.host_path("C:\\test\\go"), "w").close()
        run.wait_hook("BeforeComplete")

        def finish_button():
            names = [(r, n) for r, n, *_ in tree(prefix)[1:]]
            return names if ("pushbutton", "立即体验") in names else None
        names = wait_until(finish_button, 60, interval=0.5, what=lambda: "the finish button; the tree shows %r"
                           % [(r, n) for r, n, *_ in tree(prefix)[1:]])
        assert ("pushbutton", "最小化") in names and ("pushbutton", "关闭") in names
        assert ("graphic", "群聊二维码") in names and ("statictext", "微信扫码进入群聊") in names
        assert values[-1] <= 100 and [int(e[6].rstrip("%")) for e in listener.events("valuechange")][-1] == 100
        act(prefix, "立即体验")
        assert run.wait_exit() == 0
    finally:
        listener.stop()
