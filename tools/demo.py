#!/usr/bin/env python3
"""The demonstration run: packs the sample installers (both architectures) from
the build's settings, the install and uninstall scripts and the sample payload,
runs the win64 one silently under wine64 in a fresh prefix with loopback
statistics servers, and prints what the install left (files, the uninstaller's
script files, registry values, shortcuts, the Run entry, the reports received).
Then it runs Uninstall.exe /S and prints what is left. Last, it installs once
more through the window, on a private Xvfb screen in another fresh prefix,
pressing the buttons as a user would, and saves screenshots of the window's
three views in build/demo/screens/."""
import datetime
import os
import re
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import peres  # noqa: E402
from ketra_names import RESOURCES as RES  # noqa: E402
import wine  # noqa: E402
import sample_install as si  # noqa: E402
from screens import Picture, shot_tool  # noqa: E402

SETTINGS = os.path.join(ROOT, "scripts", "settings.lua")


def show_tree(prefix, win_dir, indent="  "):
    top = prefix.host_path(win_dir)
    if not os.path.isdir(top):
        print("%s(no folder %s)" % (indent, win_dir))
        return
    for base, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(base, name)
            print("%s%s (%d bytes)" % (indent, prefix.win_path(full), os.path.getsize(full)))


def show_key(prefix, key):
    values = si.reg_values(prefix, key)
    if values is None:
        print("  %s: (no key)" % key)
        return
    print("  %s:" % key)
    for name, (kind, data) in sorted(values.items()):
        print("    %-22s %-10s %s" % (name, kind, data))


def show_links(prefix):
    places = [si.desktop(prefix), si.common_programs(prefix), si.start_menu_programs(prefix)]
    found = False
    for top in places:
        for base, dirs, files in os.walk(top):
            for name in sorted(files):
                if name.endswith(".lnk") and ("露莫" in name or "Lumo" in name):
                    full = os.path.join(base, name)
                    print("  %s -> %s" % (prefix.win_path(full), ", ".join(si.link_target(full)) or "?"))
                    found = True
    if not found:
        print("  (no shortcuts of the product)")


def show_reports(servers):
    print("statistics received: %d datagrams, %d posts" % (len(servers.datagrams), len(servers.posts)))
    for d in servers.datagrams:
        print("  udp  %s" % d.decode("utf-8", "replace"))
    for path, body in servers.posts:
        print("  post %s %s" % (path, body.decode("utf-8", "replace")))


def run_answering(prefix, program, args, timeout=600):
    """Runs a program to its end; any message box it shows is printed and
    answered with OK, so that a failing script cannot stall the demonstration."""
    import time
    proc = prefix.start(program, args)
    deadline = time.time() + timeout
    while proc.poll() is None and time.time() < deadline:
        box = prefix.answer_box(wine.IDOK, timeout=5)
        if box:
            print("message box %r: %s" % (box.get("title"), box.get("text")))
    if proc.poll() is None:
        proc.kill()
        return None
    return proc.returncode


DRIVER = os.path.join(wine.BUILD, "helpers", "ketra_window_driver.exe")
SKIN_IMAGES = os.path.join(ROOT, "skin", "Image")
# The progress label's text as traced (through the ANSI code page).
LABEL = re.compile(r"\.\.\.  \((\d+)[％%?]\)\r\n$")


def driver(prefix, *args):
    """Runs the window driver; returns its exit code and what it printed."""
    p = prefix.start(DRIVER, list(args))
    rc = p.wait(120)
    return rc, open(p.output_path, "rb").read().decode("utf-8", "replace").strip()


def grab_when(display, window, out, matches, timeout=120):
    """Screenshots the window until `matches(picture)`; True when it did."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        shot_tool.grab(display, window, out)
        if matches(Picture(out)):
            return True
        time.sleep(0.2)
    return False


def looks_like(reference, points):
    ref = Picture(os.path.join(SKIN_IMAGES, reference))
    return lambda pic: pic.difference(ref, points) < 4


def show_window(installer, screens):
    """Installs through the window on Xvfb; returns the screenshots saved."""
    os.makedirs(screens, exist_ok=True)
    xvfb = shot_tool.Xvfb()
    saved = []
    try:
        with wine.Prefix("demo-window") as p:
            shot_tool.use_x11(p, xvfb.display, 100)
            # Where the buttons are: the skin viewer reports the controls of a view.
            work = os.path.join(screens, "viewer.png")
            first = shot_tool.shoot(installer, work, prefix=p, view=0)["controls"]
            complete = shot_tool.shoot(installer, work, prefix=p, view=2)["controls"]
            os.remove(work)

            exe = p.put(installer, "C:\\Users\\Public\\Downloads")
            p.start_traces()
            print("\nrunning %s with its window on Xvfb %s ..." % (exe, xvfb.display))
            proc = p.start(exe)
            rc, text = driver(p, "rect")
            if rc != 0:
                print("no install window (driver exit code %d)" % rc)
                return saved
            window = tuple(int(v) for v in text.split())

            def save(name, matches, timeout=120):
                out = os.path.join(screens, name)
                if grab_when(xvfb.display, window, out, matches, timeout):
                    saved.append(out)
                else:
                    print("  the window did not show the expected view for %s" % name)

            def click(controls, name):
                l, t, r, b = controls[name]
                driver(p, "click", str((l + r) // 2), str((t + b) // 2))

            plain = [(x, y) for x in range(60, 500, 11) for y in range(30, 150, 9)]
            save("first-view.png", looks_like("BkViewInit.png", plain))
            click(first, "BtnInstall")
            # The install view: its first picture, with the bar under way.
            deadline = time.time() + 120
            while not any(LABEL.search(t) for t in p.xm_traces()) and time.time() < deadline:
                time.sleep(0.1)
            save("install-view.png", looks_like("InstallBk0.png", [(x, y) for x in range(60, 500, 11)
                                                                   for y in range(30, 300, 9)]), timeout=10)
            gap = [(x, y) for x in list(range(10, 70, 7)) + list(range(248, 302, 7)) for y in range(120, 290, 9)]
            save("complete-view.png", looks_like("BkViewComplete.png", gap))
            click(complete, "BtnStart")
            try:
                rc = proc.wait(120)
            except Exception:
                rc = None
            print("exit code: %s" % rc)
            started = [line for line in si.record_lines(p) if " started: " in line]
            print("the application recorded: %s" % (started[0] if started else "(nothing yet)"))
    finally:
        xvfb.close()
    return saved


def main():
    out_dir = os.path.join(ROOT, "build", "demo")
    os.makedirs(out_dir, exist_ok=True)
    with si.StatServers() as servers:
        settings = os.path.join(out_dir, "settings-loopback.lua")
        with open(settings, "w", encoding="utf-8") as f:
            f.write(si.settings_text(servers))
        installers = {}
        for arch in ("win64", "win32"):
            payload = os.path.join(ROOT, "build", arch, "payload")
            installers[arch] = wine.pack(os.path.join(out_dir, "LumoDesktopCalendar_setup_%s.exe" % arch), settings,
                                         os.path.join(ROOT, "scripts", "install.lua"),
                                         os.path.join(ROOT, "scripts", "uninstall.lua"), arch=arch, payload=payload,
                                         skin=os.path.join(ROOT, "skin"))
            print("packed %s (%d bytes)" % (installers[arch], os.path.getsize(installers[arch])))

        with wine.Prefix("demo") as p:
            exe = p.put(installers["win64"], "C:\\Users\\Public\\Downloads")
            p.start_traces()
            print("\nrunning %s /s under wine64 ..." % exe)
            rc = run_answering(p, exe, ["/s"])
            print("exit code: %s" % rc)
            servers.wait_for(lambda: servers.install_events() and servers.posts, timeout=30)

            print("\nfiles in the install folder:")
            show_tree(p, si.INSTALL_DIR)
            res = peres.read_resources(installers["win64"])
            for dar, name in (("Uninst.dar0", RES.kSettingsChunkName), ("Uninst.dar1", RES.kUninstallChunkName)):
                path = p.host_path(si.INSTALL_DIR + "\\" + dar)
                chunk = next(v for (t, n, _), v in res.items() if t == RES.kScriptResourceType and n == name)
                same = os.path.exists(path) and open(path, "rb").read() == chunk
                print("  %s equal to the resource %s: %s" % (dar, name, "yes" if same else "NO"))
            print("\nregistry:")
            for key in ("HKLM\\" + si.REG, "HKCU\\" + si.REG, "HKLM\\" + si.UNINST):
                show_key(p, key)
            run = si.reg_values(p, si.RUN_KEY) or {}
            print("  Run entry: %s" % (run.get("LumoDesktopCalendar", ("", "(none)"))[1]))
            print("\nshortcuts:")
            show_links(p)
            print()
            show_reports(servers)

            print("\nrunning %s\\Uninstall.exe /S ..." % si.INSTALL_DIR)
            rc = si.run_wait(p, si.INSTALL_DIR + "\\Uninstall.exe", ["/S", "/ReasonID=1,2", "/Suggest=demo run",
                                                             "/Contact=demo@example.invalid"])
            print("exit code: %d (the outcome of the copy in its private folder)" % rc)
            finished = False
            for _ in range(60):
                if si.wait_for_trace(p, "Uninstall finished", timeout=5):
                    finished = True
                    break
                box = p.answer_box(wine.IDOK, timeout=5)
                if box:
                    print("message box %r: %s" % (box.get("title"), box.get("text")))
            print("uninstaller finished: %s" % ("yes" if finished else "NO (timed out)"))
            print("\nwhat is left:")
            show_tree(p, si.INSTALL_DIR)
            for key in ("HKLM\\" + si.REG, "HKCU\\" + si.REG, "HKLM\\" + si.UNINST):
                show_key(p, key)
            show_links(p)
            pending = p.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                                  "PendingFileRenameOperations")
            print("  scheduled for deletion at restart:")
            for line in (pending or "").splitlines():
                if "REG_MULTI_SZ" in line:
                    for item in line.split("REG_MULTI_SZ", 1)[1].strip().split("\\0"):
                        if item:
                            print("    " + item)
            print()
            show_reports(servers)

            today = datetime.date.today()
            log = os.path.join(p.temp_dir(), "LumoDesktopCalendarInstall_%04d-%02d-%02d.log" %
                               (today.year, today.month, today.day))
            print("\nday's log %s:" % p.win_path(log))
            if os.path.exists(log):
                with open(log, "rb") as f:
                    for line in f.read().decode("gbk", "replace").splitlines():
                        print("  " + line)
            if not finished:
                return 1

        screens = show_window(installers["win64"], os.path.join(out_dir, "screens"))
        print("\nwindow screenshots:")
        for path in screens:
            print("  " + path)
        return 0 if len(screens) == 3 else 1


if __name__ == "__main__":
    sys.exit(main())
