"""Waiting in the tests: one way to wait for something a Windows program does.

    from waiting import wait_until, WaitTimeout   # also wine.wait_until

    value = wait_until(condition, timeout, what="the ready file", interval=0.1, alive=proc)

condition   called with no arguments until it returns a truthy value, which
            wait_until returns (a list of lines, a match, True...). It may
            raise to fail the wait at once (a message box that should not be
            there, say).
timeout     seconds, counted from the call.
what        what is awaited, for the failure message: a text, or a callable
            that gives one when the wait fails (so the message can show the
            last state seen: the events so far, the hooks recorded).
interval    seconds to sleep between two calls (default 0.1); 0 when the
            condition blocks by itself (a socket read, a box that is looked for).
alive       a process (subprocess.Popen) the wait depends on: once it has
            ended, the wait fails at once instead of at the timeout, and the
            message says that it ended and with which code.

On a timeout, or when the process has ended, the condition is asked once more
(what a program does just before it ends still counts), then WaitTimeout, an
AssertionError, is raised. A helper that reports "not seen" instead of failing
catches WaitTimeout and returns False.
"""
import os
import time

__all__ = ["wait_until", "WaitTimeout"]


class WaitTimeout(AssertionError):
    """A wait_until that ran out of time, or whose process ended first."""


def _describe(what):
    if callable(what):
        try:
            return str(what())
        except Exception as e:  # the message must not hide the timeout
            return "(no description: %r)" % (e,)
    return "a condition" if what is None else str(what)


def _program(proc):
    args = getattr(proc, "args", None)
    if isinstance(args, (list, tuple)) and args:
        # Windows programs are started as [wine, program, ...]: name the program.
        name = args[1] if len(args) > 1 and os.path.basename(str(args[0])).startswith("wine") else args[0]
        return os.path.basename(str(name).replace("\\", "/"))
    return "the process" if args is None else str(args)


def wait_until(condition, timeout, *, what=None, interval=0.1, alive=None):
    """Polls condition() until it gives a truthy value and returns that value;
    raises WaitTimeout after timeout seconds, or as soon as alive has ended."""
    deadline = time.monotonic() + timeout
    while True:
        # Read the clock and the process before the condition, so that its
        # last call comes after the process ended or the time ran out.
        ended = alive is not None and alive.poll() is not None
        late = time.monotonic() >= deadline
        value = condition()
        if value:
            return value
        if ended:
            raise WaitTimeout("%s ended with code %s while waiting for %s"
                              % (_program(alive), alive.returncode, _describe(what)))
        if late:
            raise WaitTimeout("timed out after %g s waiting for %s" % (timeout, _describe(what)))
        time.sleep(interval)
