#!/usr/bin/env python3
"""zo-run around QEMU, on images that need no zo-image: QEMU refusing its
arguments (4), the command line it prints, the gdbstub that holds the
machine until a debugger continues it, and the cleaned serial log. The boot
scenarios cover the outcomes of real boots."""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tiny_efi  # noqa: E402

failures = 0


def check(name, ok, detail=""):
    global failures
    print(f"{'ok  ' if ok else 'FAIL'} {name}" + ("" if ok else f": {detail}"))
    failures += 0 if ok else 1


def zo_run(zo, args, **kw):
    return subprocess.run([sys.executable, zo] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=120, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def gdb_continue(port, deadline):
    """Connects to the gdbstub and sends the remote protocol's "continue"."""
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(b"+$c#63")
                time.sleep(0.5)
                return True
        except OSError:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)


def main():
    zo = os.path.join(sys.argv[1], "zo-run")
    with tempfile.TemporaryDirectory(prefix="zo-run-status-") as work:
        tiny = os.path.join(work, "tiny.efi")
        with open(tiny, "wb") as f:
            f.write(tiny_efi.tiny_efi())

        p = zo_run(zo, [tiny, "--timeout", "30", "--", "-device", "no-such-device"])
        err = p.stderr.decode(errors="replace")
        check("QEMU refuses its arguments: status 4", p.returncode == 4 and "zo-run: QEMU" in err,
              f"status {p.returncode}, {err!r}")

        for fw, want in (("edk2", ["-bios /usr/share/qemu-efi-aarch64/QEMU_EFI.fd",
                                   "-boot menu=on,splash-time=0", "-cpu max", "-smp 2"]),
                         ("u-boot", ["-bios /usr/lib/u-boot/qemu_arm64/u-boot.bin"])):
            p = zo_run(zo, [tiny, "--print-cmd", "--firmware", fw, "--cpu", "max", "--cpus", "2",
                            "--timeout", "30", "--", "-device", "no-such-device"])
            cmdline = p.stderr.decode(errors="replace").splitlines()[0]
            check(f"--print-cmd under {fw}", all(w in cmdline for w in want)
                  and cmdline.endswith("-device no-such-device"), cmdline)
        p = zo_run(zo, [tiny, "--print-cmd", "--firmware-wait", "--timeout", "30",
                        "--", "-device", "no-such-device"])
        check("--firmware-wait keeps EDK2's boot-menu wait",
              "splash-time" not in p.stderr.decode(errors="replace"), p.stderr)

        # Held at the first instruction until the debugger continues: no
        # time-out applies, the firmware runs only after "continue".
        port = free_port()
        q = subprocess.Popen([sys.executable, zo, tiny, "--gdb", str(port), "--print-cmd"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL)
        # Held: still running and not a byte on the console, which the
        # firmware fills from its first second on.
        time.sleep(3)
        os.set_blocking(q.stdout.fileno(), False)
        before = q.stdout.read() or b""
        os.set_blocking(q.stdout.fileno(), True)
        held = q.poll() is None and before == b""
        continued = gdb_continue(port, time.monotonic() + 30)
        try:
            out, err = q.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            q.kill()
            out, err = q.communicate()
        out = before + out
        err = err.decode(errors="replace")
        check("--gdb holds the machine until the debugger continues it",
              held and continued and q.returncode == 6
              and f"-gdb tcp:127.0.0.1:{port} -S" in err
              and f"target remote localhost:{port}" in err
              and b"Synchronous Exception at 0x" in out,
              f"held {held}, continued {continued}, status {q.returncode}, {err!r}")

        log = os.path.join(work, "serial.log")
        p = zo_run(zo, [tiny, "--serial-log", log, "--timeout", "60"])
        with open(log, "rb") as f:
            text = f.read()
        check("--serial-log writes the console without escapes or CRs",
              p.returncode == 6 and b"Synchronous Exception at 0x" in text
              and b"\x1b" not in text and b"\r" not in text and b"\x1b" in p.stdout,
              f"status {p.returncode}, {text[:300]!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
