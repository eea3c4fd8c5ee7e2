"""The packer's failures and exit codes (docs/packing.md)."""
import sys

EXIT_OK = 0
EXIT_FAILED = 1       # a bad input, a usage error, or a step that failed; no output written
EXIT_INTERRUPTED = 130


class PackError(Exception):
    pass


def warn(text):
    print("pack-installer: warning: %s" % text, file=sys.stderr)
