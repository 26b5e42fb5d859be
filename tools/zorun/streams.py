"""zo-run's standard streams when they are not what a terminal gives: a
stream closed at the start, an output that fails (a full disk, a pipe
whose reader is gone). The run goes on without them: its status is the
boot's, not the stream's."""

import os
import sys
from typing import Optional, TextIO

# What each standard stream is opened as when it is closed.
_STREAMS = ((0, "stdin", "r"), (1, "stdout", "w"), (2, "stderr", "w"))


def open_closed() -> None:
    """Gives each closed standard stream /dev/null: otherwise the next file
    zo-run opens (the serial log, a pipe to QEMU) would take its number,
    and what is meant for the stream would go there."""
    for fd, name, mode in _STREAMS:
        try:
            os.fstat(fd)
            continue
        except OSError:
            pass
        null = os.open(os.devnull, os.O_RDWR)
        if null != fd:
            os.dup2(null, fd)
            os.close(null)
        setattr(sys, name, open(fd, mode, closefd=False, errors="backslashreplace",
                                buffering=1 if mode == "w" else -1))


class _Unfailing:
    """Standard error for a run whose own messages must not end it: a write
    that fails (a full disk, a closed pipe) is dropped, so that the run
    still ends with the boot's status."""

    def __init__(self, stream: TextIO):
        self.stream = stream

    def write(self, text: str) -> int:
        try:
            return self.stream.write(text)
        except OSError:
            return len(text)

    def flush(self) -> None:
        try:
            self.stream.flush()
        except OSError:
            pass

    def __getattr__(self, name):
        return getattr(self.stream, name)


def unfailing_stderr() -> None:
    if not isinstance(sys.stderr, _Unfailing):
        sys.stderr = _Unfailing(sys.stderr)


def drop_stdout() -> None:
    """Standard output failed: what is still buffered for it, and all that
    follows, goes to /dev/null, so that no later write (nor Python's own at
    its exit) fails again."""
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.close(null)


def write_stdout(text: str, stdout: TextIO) -> Optional[OSError]:
    """Writes TEXT to STDOUT (standard output) and flushes it; the error, if
    that failed (standard output is then dropped)."""
    try:
        stdout.write(text)
        stdout.flush()
        return None
    except OSError as e:
        drop_stdout()
        return e
