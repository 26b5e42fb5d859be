#!/usr/bin/env python3
"""Walks the firmware's set-up menu on its serial console as a person
would: reads the screen the firmware draws (a small terminal: cursor
moves, colours, text), finds the highlighted entry, and moves the
highlight to each entry of a path in turn before choosing it.

A step is an entry's text ("Device Manager"), or an entry and the choice
to make in the list it opens ("Secure Boot Mode: Custom Mode"). An entry
is found by the start of its text, so "QEMU VVFAT" chooses the volume whose
line begins so.

  firmware_menu.py PATH-FILE -- COMMAND...   (for trying a path out)
"""

import os
import pty
import re
import select
import signal
import sys
import time

ESCAPE, DOWN, UP, ENTER, CTRL_C = b"\x1b", b"\x1b[B", b"\x1b[A", b"\r", b"\x03"
# The highlighted entry: white on black in a page (which is black on
# grey), white on cyan in a pop-up list (which is white on blue).
HIGHLIGHT = {("37", "40"), ("37", "46")}
CONTROL = re.compile(rb"\x1b\[([0-9;?=]*)([A-Za-z])")
PARTIAL = re.compile(rb"\x1b(\[[0-9;?=]*)?")


class Screen:
    """What the firmware's console shows: rows of (character, colours)."""

    def __init__(self, rows=100, cols=200):
        self.rows, self.cols = rows, cols
        self.colours = ["37", "40"]
        self.pending = b""
        self.clear()

    def clear(self):
        self.cells = [[(" ", None)] * self.cols for _ in range(self.rows)]
        self.row = self.col = 0

    def feed(self, data):
        # A control sequence may arrive in two reads.
        data, self.pending = self.pending + data, b""
        at = 0
        while at < len(data):
            m = CONTROL.match(data, at)
            if m:
                self.control(m.group(1).decode(), m.group(2).decode())
                at = m.end()
                continue
            if data[at:at + 1] == b"\x1b" and PARTIAL.fullmatch(data, at):
                self.pending = data[at:]
                return
            c = data[at:at + 1]
            at += 1
            if c == b"\r":
                self.col = 0
            elif c == b"\n":
                self.row = min(self.row + 1, self.rows - 1)
            elif b" " <= c < b"\x7f":
                if self.col < self.cols:
                    self.cells[self.row][self.col] = (c.decode(), tuple(self.colours))
                self.col += 1

    def control(self, params, final):
        if final == "H":
            parts = (params.split(";") + ["1", "1"])[:2]
            self.row = max(0, min(self.rows - 1, int(parts[0] or 1) - 1))
            self.col = max(0, min(self.cols - 1, int(parts[1] or 1) - 1))
        elif final == "J" and params == "2":
            self.clear()
        elif final == "m":
            for p in params.split(";") if params else ["0"]:
                if p in ("0", ""):
                    self.colours = ["37", "40"]
                elif len(p) == 2 and p[0] == "3":
                    self.colours[0] = p
                elif len(p) == 2 and p[0] == "4":
                    self.colours[1] = p

    def text(self):
        return "\n".join("".join(c for c, _ in row).rstrip() for row in self.cells)

    def highlighted(self):
        """What is highlighted: each highlighted run of text, and the row it
        lies in from its first word on (a question's highlight is its value,
        so that its row reads "Secure Boot Mode  <Standard Mode>"), without
        the frame of a pop-up or the marker of an entry that opens a page."""
        out = []
        for row in self.cells:
            if not any(colours in HIGHLIGHT and c != " " for c, colours in row):
                continue
            run = ""
            for c, colours in row + [(" ", None)]:
                if colours in HIGHLIGHT:
                    run += c
                elif run:
                    out.append(run.strip())
                    run = ""
            out.append("".join(c for c, _ in row).strip().lstrip("|> "))
        return [t for t in out if t]


class MenuError(Exception):
    pass


class Firmware:
    """A command whose terminal is the firmware's serial console."""

    def __init__(self, command, cwd=None, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                if cwd:
                    os.chdir(cwd)
                os.execvpe(command[0], command, env if env is not None else os.environ)
            finally:
                os._exit(127)
        self.screen = Screen()
        self.log = b""

    def read(self, seconds):
        """Reads what arrives for the given time; False once the command
        has ended."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return True
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                self.log += data
                self.screen.feed(data)

    def settle(self, quiet=0.8, most=30):
        """Reads until nothing has arrived for `quiet` seconds."""
        end = time.monotonic() + most
        while time.monotonic() < end:
            before = len(self.log)
            if not self.read(quiet) or len(self.log) == before:
                return

    def send(self, keys):
        os.write(self.fd, keys)

    def press(self, keys, answer):
        """Sends keys, waits up to `answer` seconds for the firmware to
        begin drawing what they do, then until it has finished: so that a
        slow machine is read as slowly."""
        before = len(self.log)
        self.send(keys)
        end = time.monotonic() + answer
        while len(self.log) == before and time.monotonic() < end:
            if not self.read(0.1):
                return
        self.settle(0.5)

    def enter_menu(self, seconds=120):
        """Presses Escape during the firmware's wait until its front page
        is up."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if b"Device Manager" in self.log:
                self.settle()
                return
            self.send(ESCAPE)
            if not self.read(0.5):
                break
        raise MenuError("the firmware's front page did not come up; its console shows:\n"
                        + self.log[-2000:].decode("latin-1"))

    def choose(self, entry):
        """Moves the highlight to the entry that starts with `entry` and
        chooses it; the error names what the screen shows instead."""
        for keys in (DOWN, UP):
            last = None
            for _ in range(60):
                now = self.screen.highlighted()
                if any(h.startswith(entry) for h in now):
                    # A new page or list: the firmware may take its time.
                    self.press(ENTER, 60)
                    return
                if now == last:
                    break  # the end of the menu: the other way
                last = now
                self.press(keys, 5)
        raise MenuError(f"no entry '{entry}' on the screen; it shows:\n{self.screen.text()}")

    def walk(self, steps):
        for step in steps:
            entry, _, choice = step.partition(": ")
            self.choose(entry.strip())
            if choice:
                self.choose(choice.strip())

    def stop(self, seconds=60):
        """Ends the command as a person would (Ctrl-C) and waits; its exit
        status, or None when it had to be killed."""
        self.send(CTRL_C)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            self.read(0.2)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        return None


def main(argv):
    if "--" not in argv or argv.index("--") != 2 or len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        steps = [line.strip() for line in f if line.strip()]
    fw = Firmware(argv[3:])
    try:
        fw.enter_menu()
        fw.walk(steps)
        print(fw.screen.text())
    except MenuError as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        print(f"status {fw.stop()}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
