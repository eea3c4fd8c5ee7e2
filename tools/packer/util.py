"""Small helpers every step uses."""
import os
import subprocess

from .errors import PackError


def run(cmd, what, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if p.returncode != 0:
        raise PackError("%s failed:\n%s" % (what, p.stdout.strip()))
    return p.stdout


def readable_file(path, what):
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise PackError("%s '%s' is missing or unreadable" % (what, path))


def human_size(n):
    if n < 10240:
        return "%d bytes" % n
    if n < 10485760:
        return "%d bytes (%.0f KiB)" % (n, n / 1024.0)
    return "%d bytes (%.1f MiB)" % (n, n / 1048576.0)
