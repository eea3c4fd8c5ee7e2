import os
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "harness"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
# The names shared with the host's headers (ketra_names).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
import wine  # noqa: E402

# (what, seconds) of every slow step, printed at the end of the stage so the
# cost of 32-bit emulation stays in view.
TIMINGS = []


class Timed:
    def __init__(self, what):
        self.what = what

    def __enter__(self):
        self.start = time.time()
        return self

    def __exit__(self, *exc):
        TIMINGS.append((self.what, time.time() - self.start))


@pytest.fixture(scope="session")
def prefix32():
    """One new prefix for the whole stage, with its 32-bit side."""
    with Timed("new prefix with its 32-bit side"):
        p = wine.Prefix("win32-stage", fresh=True)
    yield p
    p.close()


def pytest_terminal_summary(terminalreporter):
    if TIMINGS:
        terminalreporter.write_sep("-", "win32 stage timings")
        for what, seconds in TIMINGS:
            terminalreporter.write_line("%6.0f s  %s" % (seconds, what))
