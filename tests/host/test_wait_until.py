"""The tests' one way to wait (tests/harness/waiting.py): what it returns, when
it gives up, and what its failure says."""
import os
import subprocess
import sys
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from waiting import WaitTimeout, wait_until  # noqa: E402


class Calls:
    """A condition that gives its answers in turn, and may act on each call."""

    def __init__(self, *answers, on_call=None):
        self.answers, self.count, self.on_call = list(answers), 0, on_call

    def __call__(self):
        self.count += 1
        if self.on_call:
            self.on_call(self.count)
        return self.answers.pop(0) if self.answers else self.answers_exhausted()

    def answers_exhausted(self):
        raise AssertionError("asked once too often")


class Ending:
    """A process stand-in that ends when told to."""

    def __init__(self):
        self.returncode = None
        self.args = ["/usr/lib/wine/wine64", "C:\\test\\hold_file.exe", "x"]

    def poll(self):
        return self.returncode


def test_returns_the_first_truthy_value():
    cond = Calls(None, [], ["line"])
    assert wait_until(cond, 10, interval=0) == ["line"]
    assert cond.count == 3


def test_a_timeout_names_what_was_awaited_and_its_last_state():
    seen = []
    start = time.monotonic()
    with pytest.raises(WaitTimeout) as e:
        wait_until(lambda: seen.append(1), 0.3, what=lambda: "the ready file, after %d looks" % len(seen),
                   interval=0.05)
    assert 0.3 <= time.monotonic() - start < 5
    assert str(e.value).startswith("timed out after 0.3 s waiting for the ready file, after ")
    assert isinstance(e.value, AssertionError)


def test_an_ended_process_fails_the_wait_at_once_with_its_code():
    proc = subprocess.Popen(["sh", "-c", "exit 3"])
    proc.wait()
    start = time.monotonic()
    with pytest.raises(WaitTimeout) as e:
        wait_until(lambda: False, 60, what="OnInstall", alive=proc)
    assert time.monotonic() - start < 5
    assert str(e.value) == "sh ended with code 3 while waiting for OnInstall"


def test_the_condition_is_asked_once_more_after_the_process_ended():
    # The program does what is awaited and ends between two looks: that counts.
    proc = Ending()
    cond = Calls(False, "written", on_call=lambda n: setattr(proc, "returncode", 0))
    assert wait_until(cond, 60, interval=0, alive=proc) == "written"
    # Ended before a look that still sees nothing: the wait fails, naming the Windows program.
    cond = Calls(False)
    with pytest.raises(WaitTimeout) as e:
        wait_until(cond, 60, interval=0, what="the ready file", alive=proc)
    assert cond.count == 1
    assert str(e.value) == "hold_file.exe ended with code 0 while waiting for the ready file"


def test_the_condition_is_asked_once_more_after_the_time_ran_out():
    cond = Calls(False, "late", on_call=lambda n: time.sleep(0.3) if n == 1 else None)
    assert wait_until(cond, 0.1, interval=0) == "late"
    assert wait_until(lambda: "at once", 0) == "at once"


def test_a_condition_that_raises_ends_the_wait_with_its_error():
    def box():
        raise AssertionError("unexpected message box")
    with pytest.raises(AssertionError, match="unexpected message box"):
        wait_until(box, 60)
