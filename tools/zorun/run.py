"""A run: QEMU started on the boot disk, its serial console streamed to
standard output and watched, QEMU ended, and the run's outcome told."""

import ctypes
import os
import select
import shlex
import signal
import struct
import subprocess
import sys
import threading
import time
from typing import BinaryIO, List, Optional, Tuple

from zorun import console, exit_trap, streams, symbols
from zorun.command import qemu_command
from zorun.debugger import Debugger, announce
from zorun.qmp import Qmp
from zorun.watch import Watch


def name_the_code(log, args):
    """Function, offset and source line for the addresses of an exception
    report, on standard error."""
    try:
        lines = symbols.explain(log, args.image, args.loader_symbols)
    except (OSError, ValueError, IndexError, KeyError, TypeError, struct.error) as e:
        lines = [f"cannot name the code of the exception report: {e}"]
    for line in lines:
        # Module names are the image's bytes: no control byte of theirs
        # reaches the terminal.
        print(f"\nzo-run: {console.printable(line)}", file=sys.stderr, end="")
    if lines:
        print(file=sys.stderr)


PR_SET_PDEATHSIG = 1  # prctl(2)
# How long QEMU may take to open its machine protocol's socket when the run
# has no time-out.
QMP_WAIT = 30.0


def ended_with_zo_run():
    """What QEMU's process runs between fork and exec: the kernel sends it
    SIGTERM once zo-run is gone, so that a zo-run that could not end QEMU
    itself (SIGKILL, a crash) leaves no machine running. Should zo-run be
    gone before that is in place, QEMU does not start. None where prctl is
    missing."""
    prctl = getattr(ctypes.CDLL(None, use_errno=True), "prctl", None)
    if prctl is None:
        return None
    parent = os.getpid()

    def in_child():
        prctl(PR_SET_PDEATHSIG, ctypes.c_ulong(signal.SIGTERM), ctypes.c_ulong(0),
              ctypes.c_ulong(0), ctypes.c_ulong(0))
        if os.getppid() != parent:
            os._exit(1)
    return in_child


class Run:
    """One QEMU process on the boot disk: the console it prints, read by a
    thread of its own and passed on to standard output (as plain text
    unless that is a terminal) and to the serial log as it comes, and the
    machine protocol's connection to it."""

    qemu: Optional[subprocess.Popen] = None
    qmp: Optional[Qmp] = None
    reader: Optional[threading.Thread] = None     # the console
    err_reader: Optional[threading.Thread] = None  # QEMU's standard error
    events: Optional[threading.Thread] = None     # the machine protocol's events
    stderr_at_start = 0

    def __init__(self, args, fw, extra: List[str], workdir: str, boot_disk: str,
                 serial_log: Optional[BinaryIO], debugger: Optional[Debugger] = None):
        self.args, self.fw = args, fw
        self.debugger = debugger
        self.qmp_path = os.path.join(workdir, "qmp.sock")
        # The screenshot at a semihosting exit holds the machine there.
        self.trap = exit_trap.for_run(args, workdir, extra)
        if self.trap:
            extra = self.trap.qemu_args() + extra
        self.cmd: List[str] = qemu_command(args, fw, boot_disk, self.qmp_path, workdir, extra)
        self.seen = bytearray()             # the console so far
        self.errors = bytearray()           # QEMU's standard error so far
        self.stderr_live = False            # passed on since the machine runs
        self.lock = threading.Lock()        # over seen, last_output and errors
        self.reading = threading.Lock()     # held while console bytes are passed on
        self.last_output = time.monotonic()
        self.raw_output = sys.stdout.isatty()
        self.stdout_ok = True
        self.stdout_text = console.Clean_stream()
        self.serial_log = serial_log
        self.log_text = console.Clean_stream()
        self.started = time.monotonic()

    def pump(self) -> None:
        fd = self.qemu.stdout.fileno()
        while True:
            select.select([fd], [], [])
            with self.reading:
                data = os.read(fd, 4096)
                if not data:
                    break
                self.write_out(data)
                with self.lock:
                    self.seen.extend(data)
                    self.last_output = time.monotonic()
        self.write_out(b"", end=True)

    def drain_console(self, wait: float = 2.0) -> None:
        """With the machine held: returns once everything it printed has
        been read and passed on (QEMU writes the serial line's bytes out
        as the guest sends them)."""
        fd = self.qemu.stdout.fileno()
        end = time.monotonic() + wait
        while time.monotonic() < end and self.reader.is_alive():
            with self.reading:
                if not select.select([fd], [], [], 0)[0]:
                    return
            time.sleep(0.005)

    def write_out(self, data: bytes, end: bool = False) -> None:
        """Passes console bytes on. Standard output or the serial log that
        cannot be written (a full disk, a pipe closed early as by head) is
        left out from then on; the console is still read and watched to its
        end, so that the run's status is the boot's."""
        if self.stdout_ok:
            text = data if self.raw_output else (
                self.stdout_text.finish() if end else self.stdout_text.feed(data))
            try:
                sys.stdout.buffer.write(text)
                sys.stdout.buffer.flush()
            except (OSError, ValueError) as e:
                self.stdout_ok = False
                streams.drop_stdout()
                # A reader that has all it wants is no fault.
                if not isinstance(e, BrokenPipeError):
                    print(f"\nzo-run: cannot write standard output ({e}): the console is "
                          "still watched", file=sys.stderr)
        if self.serial_log:
            try:
                self.serial_log.write(self.log_text.finish() if end else self.log_text.feed(data))
                self.serial_log.flush()
            except OSError as e:
                print(f"\nzo-run: cannot write the serial log ({e}): it ends here",
                      file=sys.stderr)
                self.serial_log = None

    def log(self) -> Tuple[bytes, float]:
        with self.lock:
            return bytes(self.seen), self.last_output

    def send(self, data: bytes) -> None:
        try:
            self.qemu.stdin.write(data)
            self.qemu.stdin.flush()
        except (OSError, ValueError):
            pass

    def screenshot(self) -> None:
        """The display saved as PNG. A running machine is stopped for it and
        then goes on, so that it is what the guest had drawn by now even
        when the guest ends right after."""
        png = os.path.abspath(self.args.screenshot)
        try:
            running = self.qmp.command("query-status").get("return", {}).get("running", False)
            if running:
                self.qmp.command("stop")
            reply = self.qmp.command("screendump", filename=png, format="png")
            if running:
                self.qmp.command("cont")
        except (OSError, EOFError, ValueError) as e:
            reply = {"error": {"desc": str(e)}}
        if "error" in reply:
            print(f"\nzo-run: screenshot failed: {reply['error'].get('desc')}", file=sys.stderr)

    def pump_stderr(self) -> None:
        """QEMU's standard error, kept and, once the machine runs, passed on
        (what -d logs): read as it comes, so that QEMU never waits on a full
        pipe. What it says while setting up (a missing option ROM) is only
        kept, for the message should it not start."""
        fd = self.qemu.stderr.fileno()
        while True:
            data = os.read(fd, 4096)
            if not data:
                return
            with self.lock:
                self.errors.extend(data)
                live = self.stderr_live
            if live:
                try:
                    sys.stderr.buffer.write(data)
                    sys.stderr.buffer.flush()
                except OSError:
                    # Read on all the same: QEMU must never wait on the pipe.
                    with self.lock:
                        self.stderr_live = False

    def qemu_stderr(self, start: int = 0, end: Optional[int] = None) -> str:
        """What QEMU wrote to its standard error, from byte start to end."""
        with self.lock:
            return bytes(self.errors[start:end]).decode(errors="replace").strip()

    def qemu_error(self) -> bool:
        """True when QEMU reported an error of its own since it started
        ("qemu-system-aarch64: ..."); what -d logs there is no error."""
        names = (self.args.qemu, os.path.basename(self.args.qemu), "qemu")
        return any(line.split(":", 1)[0] in names and ":" in line
                   for line in self.qemu_stderr(self.stderr_at_start).splitlines())

    def start(self) -> bool:
        a = self.args
        self.started = time.monotonic()
        if a.print_cmd:
            print(shlex.join(self.cmd), file=sys.stderr)
        try:
            # Out of the terminal's process group, Ctrl-C reaches zo-run
            # alone, which ends QEMU in order; with --interactive QEMU has
            # the terminal. QEMU does not outlive zo-run.
            self.qemu = subprocess.Popen(self.cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         stdin=None if a.interactive else subprocess.PIPE,
                                         start_new_session=not a.interactive,
                                         preexec_fn=ended_with_zo_run())
        except OSError as e:
            print(f"zo-run: cannot start {a.qemu}: {e}", file=sys.stderr)
            return False
        self.reader = threading.Thread(target=self.pump, daemon=True)
        self.reader.start()
        self.err_reader = threading.Thread(target=self.pump_stderr, daemon=True)
        self.err_reader.start()
        wait = a.timeout or QMP_WAIT
        try:
            self.qmp = Qmp(self.qmp_path, self.started + wait, lambda: self.qemu.poll() is None)
        except (OSError, EOFError):
            # No socket, or QEMU took the connection and ended before its
            # greeting (it refused its arguments late): it did not start.
            ended = self.qemu.poll()
            self.qemu.kill()
            self.qemu.wait()
            self.err_reader.join(timeout=2)
            said = self.qemu_stderr()
            if ended is None:
                how = (f"QEMU did not open its machine protocol's socket within {wait:g} s"
                       + (" (--timeout)" if a.timeout else ""))
            else:
                how = f"QEMU ended at once, {console.exit_how(ended)}"
            print(f"zo-run: {how}" + (f": {said}" if said else ", and printed nothing"),
                  file=sys.stderr)
            return False
        # What QEMU says while setting the machine up comes before the
        # machine protocol answers.
        with self.lock:
            self.stderr_at_start = len(self.errors)
            self.stderr_live = True
        self.events = threading.Thread(target=self.qmp.watch_events, daemon=True)
        self.events.start()
        if self.trap:
            self.hold_at_exit()
        if a.gdb is not None:
            print(f"zo-run: waiting for the debugger: target remote localhost:{a.gdb}",
                  file=sys.stderr)
            if self.debugger:
                announce(self.debugger)
        return True

    def hold_at_exit(self) -> None:
        """Sets the hold at the guest's exit call and starts the machine
        (QEMU waits for that); without the hold it starts all the same."""
        try:
            self.trap.attach()
        except (OSError, EOFError, ValueError, exit_trap.TrapError) as e:
            print(f"zo-run: no hold at a semihosting exit for the screenshot: {e}",
                  file=sys.stderr)
            self.trap.close()
            self.trap = None
            try:
                self.qmp.command("cont")
            except (OSError, EOFError, ValueError):
                pass

    def held_at_exit(self) -> bool:
        """True when the guest is about to end the machine through
        semihosting and is held there, with all it printed read."""
        try:
            held = self.trap is not None and self.trap.at_exit()
        except (OSError, EOFError, ValueError, exit_trap.TrapError):
            # QEMU ended or its stub stopped answering: the run sees which.
            self.trap.close()
            self.trap = None
            return False
        if held:
            self.drain_console()
        return held

    def release(self) -> None:
        """Lets the held guest end the machine with its status."""
        try:
            self.trap.release()
        except (OSError, EOFError, ValueError, exit_trap.TrapError):
            pass

    def run(self) -> int:
        """Runs the machine to its end; the run's status. A stop signal
        (zorun.stop_signals.Stopped) ends QEMU and goes on up."""
        try:
            return self._run()
        finally:
            self.stop()

    def _run(self) -> int:
        if not self.start():
            return console.EXIT_QEMU
        a = self.args
        # The time-out counts from QEMU's start.
        watch = Watch.for_run(a, self.fw, self.started)
        while self.qemu.poll() is None:
            if self.qmp.shutdown_reason() is not None:
                break
            held = self.held_at_exit()
            log, last_output = self.log()
            warning = self.debugger.check(log) if self.debugger else None
            if warning:
                print(f"\nzo-run: {warning}", file=sys.stderr)
            if watch.step(time.monotonic(), log, last_output, self.send, self.screenshot):
                break
            if held:
                # The display as the guest leaves it, unless --screenshot-at
                # took it already (as at power-off).
                if not watch.shot_taken:
                    self.screenshot()
                    watch.shot_taken = True
                self.release()
            time.sleep(0.01)

        if self.qemu.poll() is not None:
            # QEMU is gone: every event it sent is read once the machine
            # protocol's connection has closed (a reset's SHUTDOWN comes
            # just before QEMU ends).
            self.events.join(timeout=5)
        reason = self.qmp.shutdown_reason()
        # QEMU that ended by itself, with no shutdown of the machine and no
        # error reported since it started: the guest's semihosting exit
        # call, whose status is QEMU's.
        ended = self.qemu.poll()
        if reason == "guest-shutdown" and a.screenshot and not watch.shot_taken:
            self.screenshot()
            watch.shot_taken = True
        self.stop()
        log, _ = self.log()
        kernel_status = ended if (ended is not None and ended >= 0 and reason is None
                                  and not self.qemu_error()) else None
        status, text = console.outcome(log, reason, watch.timed_out, watch.stopped_at_prompt,
                                       watch.finding(log), a.timeout, kernel_status)
        name_the_code(log, a)
        if a.screenshot and not watch.shot_taken:
            print(f"\nzo-run: no screenshot: the machine ended before one was taken"
                  f"{'' if a.screenshot_at else ' (--screenshot-at takes it at a text)'}",
                  file=sys.stderr)
        if text is None:
            # What it said since the machine ran is above already.
            said = self.qemu_stderr(0, self.stderr_at_start)
            text = f"QEMU ended {console.exit_how(self.qemu.returncode)}" + (
                f": {said}" if said else "")
        print(f"\nzo-run: {text}", file=sys.stderr)
        return status

    def stop(self) -> None:
        """Ends QEMU: quit through its machine protocol (so that it puts the
        terminal back), SIGTERM, then SIGKILL; then the rest of the console."""
        if self.qemu is None:
            return
        if self.qemu.poll() is None and self.qmp:
            try:
                self.qmp.command("quit")
            except (OSError, EOFError, ValueError):
                pass
        for end in (None, self.qemu.terminate, self.qemu.kill):
            if end:
                end()
            try:
                self.qemu.wait(timeout=3)
                break
            except subprocess.TimeoutExpired:
                pass
        for thread in (self.reader, self.err_reader):
            if thread:
                thread.join(timeout=2)
        if self.trap:
            self.trap.close()
