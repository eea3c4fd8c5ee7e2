#!/usr/bin/env python3
"""The demonstration run: takes the installer the build packed from the settings
and a minimal script, runs it silently under wine64 in a fresh prefix, and prints what
happened (exit code, trace lines, the day's log)."""
import datetime
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import wine  # noqa: E402


def main():
    installers = {}
    for arch in ("win64", "win32"):
        installers[arch] = os.path.join(ROOT, "build", arch, "installers", "minimal_setup.exe")
        print("%s installer: %s (%d bytes)" % (arch, installers[arch], os.path.getsize(installers[arch])))
    with wine.Prefix("demo") as p:
        exe = p.put(installers["win64"])
        p.start_traces()
        print("running %s /InstallSlience true under wine64 ..." % exe)
        rc = p.run(exe, ["/InstallSlience", "true"])
        print("exit code: %d" % rc)
        print("trace lines:")
        for t in p.xm_traces():
            print("  xm " + t.rstrip("\r\n"))
        today = datetime.date.today()
        log = os.path.join(p.temp_dir(), "LumoDesktopCalendarInstall_%04d-%02d-%02d.log" %
                           (today.year, today.month, today.day))
        print("day's log %s:" % p.win_path(log))
        if os.path.exists(log):
            with open(log, "rb") as f:
                for line in f.read().decode("gbk", "replace").splitlines():
                    print("  " + line)
        return 0 if rc == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
