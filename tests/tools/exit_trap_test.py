#!/usr/bin/env python3
"""zo-run's hold at a semihosting exit without QEMU: a scripted gdbstub on
the run's socket answers each packet zo-run sends with the reply a stop
calls for, and each case holds the packets zo-run sent to what the stop
needs: a hold at the exit call, a step over a semihosting call that is no
exit (the breakpoint taken out for the step and put back) or over other
code at a breakpoint's address, a pause that is no breakpoint, a stop told
twice, and the end of the machine.

  exit_trap_test.py BIN-DIR
"""

import os
import socket
import sys
import tempfile
import threading
import time

BIN = os.path.abspath(sys.argv[1])
sys.dont_write_bytecode = True
sys.path.insert(0, BIN)
from zorun import exit_trap  # noqa: E402

from harness import Checks  # noqa: E402

checks = Checks("zo-run exit hold")

CALL = 0x40200588       # a breakpoint of the hold's
OTHER = 0x7f000000      # no breakpoint of the hold's
HLT = "00005ed4"        # hlt #0xf000, as the stub reads memory
NOP = "1f2003d5"


def regs(x0, pc):
    """A register packet: x0..x30, sp, pc, cpsr, little-endian hex."""
    def le(v):
        return v.to_bytes(8, "little").hex()
    return le(x0) + le(0) * 31 + le(pc) + "00000000"


def packet(body):
    data = body.encode()
    return b"$%s#%02x" % (data, sum(data) & 0xff)


class Stub:
    """The stub's side: after the set-up, sends the stops of STOPS (text,
    each with the machine's x0, pc and the word at pc, or None for a stop
    that calls for no questions) and answers what zo-run asks about them."""

    def __init__(self, path, stops, tell_twice=False):
        self.tell_twice = tell_twice
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.stops, self.got, self.buf = list(stops), [], b""
        self.state = (0, 0, NOP)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def receive(self):
        while True:
            self.buf = self.buf.lstrip(b"+")
            end = self.buf.find(b"#")
            if self.buf.startswith(b"$") and end >= 0 and len(self.buf) >= end + 3:
                body, self.buf = self.buf[1:end].decode(), self.buf[end + 3:]
                self.got.append(body)
                try:
                    self.conn.sendall(b"+")
                except OSError:
                    # zo-run has gone after its last packet.
                    return None
                return body
            data = self.conn.recv(4096)
            if not data:
                return None
            self.buf += data

    def answer(self, body):
        x0, pc, word = self.state
        if body == "g":
            return regs(x0, pc)
        if body.startswith("m"):
            return word
        if body.startswith(("Z0", "z0")):
            return "OK"
        return None

    def serve(self):
        self.conn, _ = self.listener.accept()
        while True:
            body = self.receive()
            if body is None:
                return
            if body in ("c", "s"):
                if not self.stops:
                    continue
                reply, self.state = self.stops.pop(0)
                self.conn.sendall(packet(reply))
                continue
            reply = self.answer(body)
            if body == "g" and self.tell_twice:
                self.conn.sendall(packet("T05thread:01;"))
            if reply is not None:
                self.conn.sendall(packet(reply))


def held(trap, polls=200):
    """Polls the hold as the run loop does, until it holds or the stub has
    nothing more to say; True when it holds."""
    for _ in range(polls):
        if trap.at_exit():
            return True
        time.sleep(0.005)
    return False


T05, T02 = "T05thread:01;", "T02thread:01;"
EXIT = (T05, (0x18, CALL, HLT))
CASES = [
    # name, stops after the start, whether the hold holds, what zo-run
    # sends after its breakpoint and its first "c"
    ("at the exit call", [EXIT], True, ["g", f"m{CALL:x},4"]),
    ("the extended exit call", [(T05, (0x20, CALL, HLT))], True, ["g", f"m{CALL:x},4"]),
    ("another semihosting call, then the exit",
     [(T05, (0x04, CALL, HLT)), (T05, (0x04, CALL + 4, NOP)), EXIT], True,
     ["g", f"m{CALL:x},4", f"z0,{CALL:x},4", "s", f"Z0,{CALL:x},4", "c",
      "g", f"m{CALL:x},4"]),
    ("other code at no breakpoint of the hold's",
     [(T05, (0x18, OTHER, NOP)), (T05, (0x18, OTHER + 4, NOP)), EXIT], True,
     ["g", f"m{OTHER:x},4", "s", "c", "g", f"m{CALL:x},4"]),
    ("a pause, then the exit", [(T02, (0, 0, NOP)), EXIT], True,
     ["c", "g", f"m{CALL:x},4"]),
    ("the machine ends", [("W00", (0, 0, NOP))], False, []),
]


def case(name, stops, want_held, want_sent):
    with tempfile.TemporaryDirectory(prefix="zo-exit-trap-") as work:
        path = os.path.join(work, "gdb.sock")
        stub = Stub(path, stops)
        trap = exit_trap.ExitTrap([CALL], path)
        trap.attach()
        got_held = held(trap)
        checks.check(got_held == want_held, f"{name}: held {got_held}, want {want_held}")
        if got_held:
            checks.check(trap.held_at == CALL, f"{name}: held at {trap.held_at:#x}")
            trap.release()
        setup = [f"Z0,{CALL:x},4", "c"]
        release = [f"z0,{CALL:x},4", "c"] if want_held else []
        trap.close()
        stub.thread.join(timeout=2)
        checks.check(stub.got == setup + want_sent + release,
                     f"{name}: zo-run sent {stub.got}", f"want {setup + want_sent + release}")


for row in CASES:
    checks.group(row[0], case, *row)


def told_twice():
    """A stop the stub tells twice before the answer to a question is no
    answer to it."""
    with tempfile.TemporaryDirectory(prefix="zo-exit-trap-") as work:
        path = os.path.join(work, "gdb.sock")
        stub = Stub(path, [EXIT], tell_twice=True)
        trap = exit_trap.ExitTrap([CALL], path)
        trap.attach()
        checks.check(held(trap) and trap.held_at == CALL,
                     "a stop told twice: the hold still holds at the exit call")
        trap.close()


def others_debugger():
    """QEMU's own options that give its gdbstub to someone else, in either
    of QEMU's spellings: the run then takes no hold; without them it does."""
    import subprocess
    import types
    with tempfile.TemporaryDirectory(prefix="zo-exit-trap-") as work:
        manifest, image = os.path.join(work, "m"), os.path.join(work, "i.efi")
        with open(manifest, "w") as f:
            f.write("".join(f"{kind} {os.path.join(BIN, elf)}\n" for kind, elf in (
                ("kernel", "zo-kernel.elf"), ("zeltor", "zeltor.elf"),
                ("roottask", "roottask.elf"))))
        subprocess.run([os.path.join(BIN, "zo-image"), "build", "-q", "--loader",
                        os.path.join(BIN, "bootstrap.efi"), "--manifest", manifest, "-o", image],
                       check=True)
        args = types.SimpleNamespace(screenshot=os.path.join(work, "s.png"), gdb=None,
                                     image=image)
        checks.check(exit_trap.for_run(args, work, []) is not None,
                     "a run with a screenshot holds the stand-in kernel's exit")
        for extra in (["-S"], ["--S"], ["-s"], ["--s"], ["-gdb", "tcp::1"], ["--gdb", "tcp::1"]):
            checks.check(exit_trap.for_run(args, work, extra) is None,
                         f"QEMU's own {extra[0]}: the gdbstub is the user's, no hold")


checks.group("a stop told twice", told_twice)
checks.group("QEMU's own debugger options", others_debugger)
sys.exit(checks.finish())
