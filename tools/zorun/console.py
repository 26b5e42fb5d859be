"""The watch over the serial console: the texts zo-run answers or acts on,
and how a run ended, told from the log and QEMU's shutdown reason."""

import re
import signal

from zorun.facts import FACTS

# The loader's failure path waits for a key after this line.
FAILURE_PROMPT = b"Key press reboots..."

# zo-run's exit statuses, which zo-image plan predicts: one table for both,
# in the firmware facts, each status with its number and what it means
# (zo-run --help lists them from there). EXIT_KERNEL_FAILED: the kernel
# ended the machine through semihosting's exit call with a status other
# than 0.
STATUSES = FACTS["statuses"]
EXIT_OFF, EXIT_USAGE, EXIT_FAILURE_PATH, EXIT_TIMEOUT, EXIT_QEMU, EXIT_RESET, EXIT_FIRMWARE, \
    EXIT_REFUSED, EXIT_KERNEL_FAILED, EXIT_PCR_MISMATCH = (STATUSES[k]["status"] for k in (
        "off", "usage", "failure_path", "timeout", "qemu", "reset", "firmware", "refused",
        "kernel_failed", "pcr_mismatch"))

_ESCAPE = re.compile(rb"\x1b(?:\[[0-?]*[ -/]*[@-~]|[()][0-9A-Za-z]|[ -/]*[0-~])")
_CSI = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]")
_LINE_END = re.compile(rb"\r*\n\r*")
_CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]")


def printable(text: str) -> str:
    """TEXT with its control characters written as escapes (\\n, \\x1b):
    for a line about names that came from an image."""
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode("ascii")
                   for c in text)


def exit_how(status: int) -> str:
    """How a process ended, from its status as subprocess gives it."""
    if status < 0:
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"killed by signal {-status}"
    return f"with status {status}"


def clean(data):
    """The console's bytes as plain text: terminal escape sequences, NULs
    and other control bytes dropped, every line ended by one LF."""
    data = _ESCAPE.sub(b"", data)
    data = _LINE_END.sub(b"\n", data)
    return _CONTROL.sub(b"", data)


class Clean_stream:
    """clean() for bytes that arrive piece by piece: each piece's text as
    soon as it is known, an escape sequence that may still be arriving held
    back until it is whole (or a line or 64 bytes have passed)."""

    HOLD = 64

    def __init__(self):
        self.pending = b""

    def feed(self, data: bytes) -> bytes:
        self.pending += data
        cut = len(self.pending)
        esc = self.pending.rfind(b"\x1b", max(0, cut - self.HOLD))
        if esc >= 0 and b"\n" not in self.pending[esc:] and not self._whole(esc):
            cut = esc
        done, self.pending = self.pending[:cut], self.pending[cut:]
        return clean(done)

    def _whole(self, at: int) -> bool:
        # A control sequence ("\x1b[" ...) is whole at its final byte; until
        # then its first two bytes would read as a sequence of their own.
        if self.pending[at + 1:at + 2] == b"[":
            return _CSI.match(self.pending, at) is not None
        m = _ESCAPE.match(self.pending, at)
        return m is not None and m.end() < len(self.pending)

    def finish(self) -> bytes:
        rest, self.pending = self.pending, b""
        return clean(rest)


class Sequence:
    """Texts looked for one after the other, each after the previous match."""

    def __init__(self, items):
        self.items = list(items)   # (text, payload)
        self.pos = 0

    def matches(self, log):
        """The payloads of the texts found since the last call, in order."""
        found = []
        while self.items:
            at = log.find(self.items[0][0], self.pos)
            if at < 0:
                break
            self.pos = at + len(self.items[0][0])
            found.append(self.items.pop(0)[1])
        return found


class Finding:
    """A failure the firmware reported: the run's status, what happened,
    and the form of the run's last line."""

    def __init__(self, status, description, summary="firmware failure: {}"):
        self.status, self.description, self.summary = status, description, summary


def firmware_failure(firmware, log, answered_at):
    """The first failure the firmware reported on its own (a Finding), or
    None."""
    checks = [(f, 0) for f in firmware.failures]
    if answered_at is not None:
        checks += [(f, answered_at) for f in firmware.failures_after_answers]
    found = []
    for failure, start in checks:
        m = failure.pattern.search(log, start)
        if m:
            found.append((m.start(), failure, m))
    if not found:
        return None, None
    at, failure, m = min(found, key=lambda f: f[0])
    return Finding(failure.status, failure.describe(log, m), failure.summary), m.end()


def outcome(log, reason, timed_out, stopped_at_prompt, firmware_said, timeout,
            kernel_status=None):
    """(exit status, what to say) for a finished run. kernel_status is the
    status QEMU ended with when the guest ended it through semihosting."""
    if FAILURE_PROMPT in log:
        if reason == "guest-reset":
            how = "reset"
        elif stopped_at_prompt:
            how = "stopped at the key prompt"
        elif timed_out:
            how = "time-out"
        else:
            how = reason or "QEMU ended"
        return EXIT_FAILURE_PATH, f"failure path ({how})"
    if firmware_said:
        return firmware_said.status, firmware_said.summary.format(firmware_said.description)
    if timed_out:
        return EXIT_TIMEOUT, f"time-out after {timeout:g} s"
    if reason == "guest-shutdown":
        return EXIT_OFF, "powered off"
    if reason == "guest-reset":
        return EXIT_RESET, "machine reset"
    if kernel_status == 0:
        return EXIT_OFF, "the kernel reported success"
    if kernel_status is not None:
        return EXIT_KERNEL_FAILED, f"the kernel reported failure (status {kernel_status})"
    return EXIT_QEMU, None
