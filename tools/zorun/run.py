"""A run: QEMU started on the boot disk, its serial console streamed to
standard output and watched, QEMU ended, and the run's outcome told."""

import os
import shlex
import signal
import struct
import subprocess
import sys
import threading
import time
from typing import List, Tuple

from zorun import console, symbols
from zorun.command import qemu_command
from zorun.qmp import Qmp
from zorun.watch import Watch

def name_the_code(log, args):
    """Function, offset and source line for the addresses of an exception
    report, on standard error."""
    try:
        lines = symbols.explain(log, args.image, args.loader_symbols)
    except (OSError, ValueError, IndexError, struct.error) as e:
        lines = [f"cannot name the code of the exception report: {e}"]
    for line in lines:
        print(f"\nzo-run: {line}", file=sys.stderr, end="")
    if lines:
        print(file=sys.stderr)


class Run:
    """One QEMU process on the boot disk: the console it prints, read by a
    thread of its own, and the machine protocol's connection to it."""

    qemu: subprocess.Popen
    qmp: Qmp
    reader: threading.Thread

    def __init__(self, args, fw, extra: List[str], workdir: str, boot_disk: str):
        self.args, self.fw = args, fw
        self.qmp_path = os.path.join(workdir, "qmp.sock")
        self.cmd: List[str] = qemu_command(args, fw, boot_disk, self.qmp_path, workdir, extra)
        self.seen = bytearray()             # the console so far
        self.lock = threading.Lock()        # over seen and last_output
        self.last_output = time.monotonic()

    def pump(self) -> None:
        fd = self.qemu.stdout.fileno()
        while True:
            data = os.read(fd, 4096)
            if not data:
                return
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()
            with self.lock:
                self.seen.extend(data)
                self.last_output = time.monotonic()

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
        png = os.path.abspath(self.args.screenshot)
        try:
            reply = self.qmp.command("screendump", filename=png, format="png")
        except (OSError, EOFError, ValueError) as e:
            reply = {"error": {"desc": str(e)}}
        if "error" in reply:
            print(f"\nzo-run: screenshot failed: {reply['error'].get('desc')}", file=sys.stderr)

    def start(self) -> bool:
        a = self.args
        if a.print_cmd:
            print(shlex.join(self.cmd), file=sys.stderr)
        try:
            self.qemu = subprocess.Popen(self.cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         stdin=None if a.interactive else subprocess.PIPE)
        except OSError as e:
            print(f"zo-run: cannot start {a.qemu}: {e}", file=sys.stderr)
            return False
        try:
            self.qmp = Qmp(self.qmp_path, time.monotonic() + 30, lambda: self.qemu.poll() is None)
        except OSError:
            self.qemu.kill()
            err = self.qemu.communicate()[1].decode(errors="replace").strip()
            print(f"zo-run: QEMU did not start: {err}", file=sys.stderr)
            return False
        if a.interactive:
            # Ctrl-C on the terminal reaches QEMU too, which ends; the run
            # then ends as usual.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        threading.Thread(target=self.qmp.watch_events, daemon=True).start()
        self.reader = threading.Thread(target=self.pump, daemon=True)
        self.reader.start()
        if a.gdb is not None:
            print(f"zo-run: waiting for the debugger: target remote localhost:{a.gdb}",
                  file=sys.stderr)
        return True

    def run(self) -> int:
        if not self.start():
            return console.EXIT_QEMU
        a = self.args
        watch = Watch.for_run(a, self.fw, time.monotonic())
        while self.qemu.poll() is None:
            if self.qmp.shutdown_reason() is not None:
                break
            log, last_output = self.log()
            if watch.step(time.monotonic(), log, last_output, self.send, self.screenshot):
                break
            time.sleep(0.01)

        reason = self.qmp.shutdown_reason()
        if reason == "guest-shutdown" and a.screenshot and not watch.shot_taken:
            self.screenshot()
        self.stop()
        log, _ = self.log()
        status, text = console.outcome(log, reason, watch.timed_out, watch.stopped_at_prompt,
                                       watch.finding(log), a.timeout)
        name_the_code(log, a)
        if a.serial_log:
            with open(a.serial_log, "wb") as f:
                f.write(console.clean(log))
        if text is None:
            err = self.qemu.stderr.read().decode(errors="replace").strip()
            text = f"QEMU ended with status {self.qemu.returncode}: {err}"
        print(f"\nzo-run: {text}", file=sys.stderr)
        return status

    def stop(self) -> None:
        """Ends QEMU: quit through its machine protocol (so that it puts the
        terminal back), SIGTERM, then SIGKILL."""
        if self.qemu.poll() is None:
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
        self.reader.join(timeout=2)

