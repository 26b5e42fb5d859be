"""The machine held at the guest's semihosting exit call, so that the
display can still be captured.

QEMU runs the call in the CPU's thread with its global lock held and ends
the process from there: the machine protocol sees no event and answers
nothing more, and a screendump sent once the guest's last line appears
never lands. So zo-run holds the machine itself, through QEMU's gdbstub on
a socket of the run's folder: a breakpoint on every semihosting call
(HLT #0xf000) in the code of the kernel, the root pager and the root task,
found in their loadable segments as zo-image info --json places them.
At a stop there the CPU has not run the call; once the display is taken
the breakpoint goes and the machine goes on, and QEMU ends with the
guest's own status, as without the hold. A stop at a semihosting call that
is no exit, or at a breakpoint's address in other code (the firmware's,
before the kernel is loaded), is stepped over.
"""

import select
import socket
import struct
import time
from typing import List, Optional

from zorun import symbols
from zorun.command import option_value, qemu_option

HLT_SEMIHOSTING = 0xD45E0000      # hlt #0xf000, little-endian in the code
SYS_EXIT, SYS_EXIT_EXTENDED = 0x18, 0x20
# QEMU's register packet for an AArch64 CPU: x0..x30, sp, pc (16 hex
# digits each, in the target's byte order), then cpsr.
PC_FIELD = 32
REPLY_WAIT = 10.0
# QEMU's own options that give the gdbstub to someone else (or hold the
# start for them): the run then takes no hold of its own.
OTHER_DEBUGGER = ("-s", "-gdb", "-S")


class TrapError(Exception):
    pass


def semihosting_calls(image_path: str) -> List[int]:
    """The addresses of the semihosting calls in the loadable segments of
    the image's kernel, root pager and root task: virtual, and physical
    where the two differ (the code runs at the latter until it maps the
    former). A word of data that looks like the call only costs a
    breakpoint that is never reached."""
    with open(image_path, "rb") as f:
        image = f.read()
    info = symbols.image_info(image_path)
    load = symbols.load_type(info)
    found = set()
    for module in info.get("modules", []):
        elf = module.get("elf")
        if module.get("kind") not in symbols.KINDS or not isinstance(elf, dict):
            continue
        code = image[module["offset"]:module["offset"] + module["size"]]
        for p in elf.get("program_headers", []):
            if p["type"] != load:
                continue
            segment = code[p["offset"]:p["offset"] + p["filesz"]]
            # Instructions are 4-byte aligned in memory.
            for at in range(-p["vaddr"] % 4, len(segment) - 3, 4):
                if struct.unpack_from("<I", segment, at)[0] == HLT_SEMIHOSTING:
                    found.update((p["vaddr"] + at, p["paddr"] + at))
    return sorted(found)


def for_run(args, workdir: str, extra: List[str]) -> Optional["ExitTrap"]:
    """The hold for a run that takes a screenshot: None when the run has no
    screenshot, the gdbstub is the user's (--gdb, or QEMU's own options),
    or the image's programs make no semihosting call."""
    if not args.screenshot or args.gdb is not None or any(qemu_option(a) in OTHER_DEBUGGER for a in extra):
        return None
    try:
        calls = semihosting_calls(args.image)
    except (OSError, ValueError, KeyError, TypeError, struct.error):
        return None
    return ExitTrap(calls, f"{workdir}/gdb.sock") if calls else None


class ExitTrap:
    def __init__(self, calls: List[int], path: str):
        self.calls, self.path = calls, path
        self.sock: Optional[socket.socket] = None
        self.buf = b""
        self.held_at: Optional[int] = None

    def qemu_args(self) -> List[str]:
        """The gdbstub on the run's socket, and the machine stopped at its
        start until the breakpoints are in."""
        return ["-gdb", f"unix:{option_value(self.path)},server=on,wait=off", "-S"]

    def attach(self) -> None:
        """Connects, sets the breakpoints and starts the machine."""
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(REPLY_WAIT)
        self.sock.connect(self.path)
        for addr in self.calls:
            self._ask(f"Z0,{addr:x},4")
        self._send("c")

    def at_exit(self) -> bool:
        """True while the machine is held at the guest's exit call; a stop
        anywhere else goes on at once."""
        if self.held_at is not None:
            return True
        if self.sock is None or not select.select([self.sock], [], [], 0)[0]:
            return False
        data = self.sock.recv(4096)
        if not data:
            raise EOFError
        self.buf += data
        reply = self._complete()
        if reply is None:
            return False
        if reply.startswith((b"W", b"X")):
            # The machine ended.
            self.close()
            return False
        if reply.startswith((b"T02", b"S02")):
            # A pause, as when a screenshot stops the machine for a moment
            # (the stub tells of every stop): the machine runs again, and
            # the stub is told so, or it reports no more stops.
            self._send("c")
            return False
        if not reply.startswith((b"T05", b"S05")):
            return False
        regs = self._ask("g")
        x0 = int.from_bytes(bytes.fromhex(regs[:16].decode()), "little")
        pc = int.from_bytes(bytes.fromhex(regs[PC_FIELD * 16:PC_FIELD * 16 + 16].decode()),
                            "little")
        word = self._ask(f"m{pc:x},4")
        is_call = len(word) == 8 and int.from_bytes(bytes.fromhex(word.decode()),
                                                    "little") == HLT_SEMIHOSTING
        if is_call and x0 & 0xffffffff in (SYS_EXIT, SYS_EXIT_EXTENDED):
            self.held_at = pc
            return True
        self._step_over(pc)
        return False

    def release(self) -> None:
        """Lets the held machine run its exit call: QEMU ends with the
        guest's status."""
        if self.held_at is None:
            return
        self._ask(f"z0,{self.held_at:x},4")
        self._send("c")
        self.held_at = None
        self.close()

    def close(self) -> None:
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def _step_over(self, pc: int) -> None:
        ours = pc in self.calls
        if ours:
            self._ask(f"z0,{pc:x},4")
        self._send("s")
        self._packet()
        if ours:
            self._ask(f"Z0,{pc:x},4")
        self._send("c")

    def _send(self, body: str) -> None:
        data = body.encode()
        self.sock.sendall(b"$%s#%02x" % (data, sum(data) & 0xff))

    def _ask(self, body: str) -> bytes:
        """The stub's answer to a command. A stop it reports meanwhile is
        no answer (no answer starts with T or S): the stub may tell of the
        same stop twice."""
        self._send(body)
        while True:
            reply = self._packet()
            if reply.startswith((b"W", b"X")):
                raise EOFError
            if not reply.startswith((b"T", b"S")):
                return reply

    def _complete(self) -> Optional[bytes]:
        """The first whole packet received, acknowledged; the stub's own
        acknowledgements before it are skipped. None before one is whole."""
        start = self.buf.find(b"$")
        end = self.buf.find(b"#", start) if start >= 0 else -1
        if end < 0 or len(self.buf) < end + 3:
            return None
        body, self.buf = self.buf[start + 1:end], self.buf[end + 3:]
        self.sock.sendall(b"+")
        return body

    def _packet(self) -> bytes:
        """The next packet from the stub."""
        deadline = time.monotonic() + REPLY_WAIT
        while True:
            body = self._complete()
            if body is not None:
                return body
            if time.monotonic() > deadline:
                raise TrapError("QEMU's gdbstub did not answer")
            data = self.sock.recv(4096)
            if not data:
                raise EOFError
            self.buf += data
