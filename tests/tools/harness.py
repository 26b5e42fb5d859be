"""The checks of a Python test, the tools' and the QEMU tests' alike. Each
failed check is printed when it is found (and each passed one, named, when
the test asks for that); each group of checks runs even when one before it
failed or raised, so that one fault does not hide the rest; the closing line
counts them all.

  checks = Checks("signing")
  checks.group("sign in place", sign_in_place, work)   # runs, catches
  checks.check(status == 0, "sign", err)                # from inside a group
  sys.exit(checks.finish())

Besides, what several tests need around a run: a free TCP port, and the
processes a run left.
"""

import os
import socket
import traceback


class Checks:
    def __init__(self, name, show_passed=False):
        self.name = name
        self.show_passed = show_passed
        self.passed = 0
        self.failed = []

    def check(self, ok, what, detail=""):
        """Counts one check; prints what failed, with what was seen. Returns ok."""
        if ok:
            self.passed += 1
            if self.show_passed:
                print(f"ok   {what}", flush=True)
        else:
            self.failed.append(what)
            print(f"FAIL {what} {detail}".rstrip(), flush=True)
        return ok

    def fail(self, what, detail=""):
        """A failure found without a condition of its own to check (a line
        missing from a log, found by a search)."""
        self.check(False, what, detail)

    def group(self, what, fn, *args):
        """Runs fn(*args); an exception fails the group, not the test."""
        try:
            return fn(*args)
        except Exception:  # noqa: BLE001 - the test goes on with the next group
            self.failed.append(f"{what}: raised")
            print(f"FAIL {what} raised:\n{traceback.format_exc()}", end="", flush=True)
            return None

    def finish(self):
        """The closing line; the exit status for the test."""
        print(f"{self.name}: {self.passed} passed, {len(self.failed)} failed")
        return 1 if self.failed else 0


def free_port():
    """A TCP port on localhost that nothing listens on (at the time asked)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def processes_naming(text):
    """The ids of the processes whose command line contains text (a run's
    own temporary folder, say)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found
