#!/usr/bin/env python3
"""zo-run around QEMU: how its runs end. A table of endings (the kernel's
verdict, power-off, time-out, stop signals, commas and colons in paths)
is checked for the status, the last line, and what is left behind: the
run's temporary folder must be gone and no QEMU of the run may still be
running, even after SIGKILL. Besides: QEMU refusing its arguments (4), the command line it
prints, --keep, the gdbstub that holds the machine until a debugger
continues it, and the console as plain text on a pipe and in the serial
log, raw on a terminal. The boot scenarios cover the loader's outcomes.
The checks run side by side on as many machines as CTest gave the test
(four without CTest); the results are printed in one order.

  zo_run_status.py BIN-DIR
"""

import os
import pty
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "tools")]
import tiny_efi  # noqa: E402
from harness import Checks, free_port, processes_naming  # noqa: E402

RAM_1G = "ram=0x40000000+0x40000000"


def check(name, ok, detail=""):
    """One check's result, taken by the harness once every task is done (so
    that the results come in one order): its name, whether it held, and
    what was seen."""
    return name, ok, detail


def machines():
    """The machines this test may run at once: the slots of CTest's
    resource group ("id:machines,slots:N"), else 4."""
    for item in os.environ.get("CTEST_RESOURCE_GROUP_0_QEMU", "").split(","):
        key, _, value = item.partition(":")
        if key == "slots" and value.isdigit() and int(value) > 0:
            return int(value)
    return 4


def zo_run(zo, args, **kw):
    return subprocess.run([sys.executable, "-S", zo] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=120, **kw)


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


def read_until(stream, text):
    """What stream gives until text has come, or until it ends."""
    seen = b""
    while text not in seen:
        data = stream.read1(4096)
        if not data:
            break
        seen += data
    return seen


def build_image(bindir, work, name, kargs, cmdline=""):
    manifest = os.path.join(work, f"{name}.manifest")
    with open(manifest, "w") as f:
        f.write(f"cmdline {cmdline}\n" if cmdline else "")
        f.write(f"kernel {bindir}/zo-kernel.elf {kargs}\nzeltor {bindir}/zeltor.elf\n"
                f"roottask {bindir}/roottask.elf\n")
    out = os.path.join(work, f"{name}.efi")
    subprocess.run([os.path.join(bindir, "zo-image"), "build", "--loader",
                    os.path.join(bindir, "bootstrap.efi"), "--manifest", manifest, "-o", out],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def ending(zo, work, row):
    """Runs one row of the endings table with a temporary folder of its own;
    returns (status, standard output, standard error, what is left in the
    temporary folder, QEMU processes left)."""
    name, image, args, stop_at = row[0], row[1], row[2], row[3]
    tmp = os.path.join(work, row[6])
    os.mkdir(tmp)
    p = subprocess.Popen([sys.executable, "-S", zo, image] + args, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                         env=dict(os.environ, TMPDIR=tmp))
    if stop_at:
        text, signum = stop_at
        # The signal goes once the run has printed text (on standard error).
        err = b""
        os.set_blocking(p.stderr.fileno(), False)
        deadline = time.monotonic() + 60
        while text.encode() not in err and time.monotonic() < deadline and p.poll() is None:
            err += p.stderr.read() or b""
            time.sleep(0.05)
        os.set_blocking(p.stderr.fileno(), True)
        p.send_signal(signum)
        out, rest = p.communicate(timeout=60)
        err += rest
    else:
        out, err = p.communicate(timeout=150)
    return (p.returncode, out.decode(errors="replace"), err.decode(errors="replace"),
            os.listdir(tmp), processes_naming(tmp))


def endings(zo, bindir, work, tiny):
    """The endings table: one task a row, each returning its check."""
    passing = build_image(bindir, work, "passing", RAM_1G)
    failing = build_image(bindir, work, "failing", RAM_1G + " mods=9")
    psci = build_image(bindir, work, "psci", RAM_1G + " psci")
    # A name mtools would read as a drive, with a comma QEMU would read as
    # the end of the disk's path.
    odd = os.path.join(work, "c:odd,name.efi")
    os.symlink(tiny, odd)
    store = os.path.join(work, "va,rs.fd")
    shutil.copyfile("/usr/share/AAVMF/AAVMF_VARS.snakeoil.fd", store)
    waiting = "waiting for the debugger"
    # (name, image, options, (text on standard error, signal) or None,
    #  status, last line on standard error[, TMPDIR's name])
    rows = [
        ("the kernel reports success", passing, [], None, 0, "the kernel reported success"),
        ("the kernel reports failure", failing, [], None, 8,
         "the kernel reported failure (status 1)"),
        ("the kernel powers off through PSCI", psci, [], None, 0, "powered off"),
        # QEMU's log of every exception on its standard error is no error of
        # QEMU's, and does not stop QEMU once a pipe would be full.
        ("the kernel reports success under -d int", passing, ["--", "-d", "int"], None, 0,
         "the kernel reported success"),
        # Held by the gdbstub, the machine cannot end before the time-out.
        ("time-out", tiny, ["--timeout", "0.5", "--gdb", str(free_port())], None, 3,
         "time-out after 0.5 s"),
        ("SIGTERM", tiny, ["--gdb", str(free_port())], (waiting, signal.SIGTERM), 143,
         "stopped by SIGTERM"),
        ("SIGINT", tiny, ["--gdb", str(free_port())], (waiting, signal.SIGINT), 130,
         "stopped by SIGINT"),
        ("SIGHUP", tiny, ["--gdb", str(free_port())], (waiting, signal.SIGHUP), 129,
         "stopped by SIGHUP"),
        # The firmware's exception: the image was on the disk and started.
        ("a colon and a comma in the image's name", odd, [], None, 6,
         "firmware failure: firmware exception (Synchronous Exception at 0x"),
        # Unsigned, the image is refused: the firmware ran on the store.
        ("a comma in the --vars store's name", tiny, ["--secure-boot", "--vars", store], None, 7,
         "Secure Boot refused the image (Access Denied)"),
        ("a serial log that cannot be written", tiny,
         ["--serial-log", os.path.join(work, "none", "serial.log")], None, 1,
         "--serial-log: no such folder: "),
        ("a TMPDIR too long for QEMU's socket", tiny, [], None, 1,
         "the temporary folder's path is too long for QEMU's socket", "t" * 100),
    ]
    # Each row's TMPDIR, with a comma: QEMU sees it in the disk's and the
    # socket's paths.
    rows = [row + (f"tmp,{n}",) if len(row) == 6 else row for n, row in enumerate(rows)]
    return [lambda row=row: [check_ending(row, ending(zo, work, row))] for row in rows]


def check_ending(row, result):
    status, out, err, left, qemus = result
    name, want_status, want_line = row[0], row[4], row[5]
    last = err.strip().splitlines()[-1] if err.strip() else ""
    return check(f"ending: {name}",
                 status == want_status and last.startswith(f"zo-run: {want_line}") and not left
                 and not qemus and "Traceback" not in err,
                 f"status {status} (want {want_status}), last line {last!r}, left {left}, "
                 f"QEMU left {qemus}, stderr {err[-400:]!r}")


def signal_during_boot(zo, bindir, work):
    """SIGTERM while the loader waits for a key (-wait): the serial log holds
    what came so far, the folder and QEMU are gone."""
    image = build_image(bindir, work, "boot", RAM_1G, "-wait")
    log = os.path.join(work, "during-boot.log")
    tmp = os.path.join(work, "tmp-during-boot")
    os.mkdir(tmp)
    p = subprocess.Popen([sys.executable, "-S", zo, image, "--serial-log", log],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                         env=dict(os.environ, TMPDIR=tmp))
    out = read_until(p.stdout, b"waiting for key input to continue...")
    p.send_signal(signal.SIGTERM)
    rest, err = p.communicate(timeout=60)
    with open(log, "rb") as f:
        text = f.read()
    return [check("SIGTERM during the boot leaves the serial log written so far",
          p.returncode == 143 and b"waiting for key input to continue..." in text
          and text in (out + rest).replace(b"\r", b"") and not os.listdir(tmp)
          and not processes_naming(tmp),
          f"status {p.returncode}, log {text[-200:]!r}, left {os.listdir(tmp)}, {err!r}")]


def killed(zo, work, tiny):
    """SIGKILL, which zo-run cannot catch, while the gdbstub holds the
    machine: QEMU ends with it. The temporary folder stays (nothing of
    zo-run is left to remove it)."""
    tmp = os.path.join(work, "tmp-killed")
    os.mkdir(tmp)
    p = subprocess.Popen([sys.executable, "-S", zo, tiny, "--gdb", str(free_port())],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=tmp))
    err = read_until(p.stderr, b"waiting for the debugger")
    running = processes_naming(tmp)
    p.kill()
    p.wait()
    deadline = time.monotonic() + 30
    while processes_naming(tmp) and time.monotonic() < deadline:
        time.sleep(0.05)
    left = processes_naming(tmp)
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    return [check("SIGKILL to zo-run ends its QEMU too",
                  running and not left,
                  f"QEMU before {running}, left {left}, stderr {err[-400:]!r}")]


def keep(zo, work, tiny):
    """--keep leaves the folder with the boot disk, and the printed command
    boots it again."""
    tmp = os.path.join(work, "tmp-keep")
    os.mkdir(tmp)
    p = zo_run(zo, [tiny, "--keep", "--print-cmd", "--timeout", "60"],
               env=dict(os.environ, TMPDIR=tmp))
    err = p.stderr.decode(errors="replace")
    kept = [line.split("zo-run: kept ", 1)[1] for line in err.splitlines()
            if line.startswith("zo-run: kept ")]
    ok = p.returncode == 6 and kept and os.path.isfile(os.path.join(kept[0], "disk.img"))
    again = b""
    if ok:
        q = subprocess.Popen(shlex.split(err.splitlines()[0]), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, stdin=subprocess.PIPE)
        deadline = time.monotonic() + 60
        os.set_blocking(q.stdout.fileno(), False)
        while b"Synchronous Exception at 0x" not in again and time.monotonic() < deadline:
            again += q.stdout.read() or b""
            time.sleep(0.1)
        q.kill()
        q.wait()
    return [check("--keep keeps the folder, and the printed command runs the machine again",
          ok and b"Synchronous Exception at 0x" in again,
          f"status {p.returncode}, kept {kept}, again {again[-200:]!r}, {err!r}")]


def dump_dtb_with_comma(zo, work):
    """--dump-dtb without an image, to a name with a comma that QEMU would
    read as a machine option: the tree lands in that file and the machine
    has no EL2 (its PSCI is called with hvc)."""
    tree = os.path.join(work, "x.dtb,virtualization=on")
    p = zo_run(zo, ["--dump-dtb", tree])
    data = open(tree, "rb").read() if os.path.isfile(tree) else b""
    return [check("--dump-dtb without an image, a comma in its name",
          p.returncode == 0 and data[:4] == b"\xd0\x0d\xfe\xed" and b"hvc" in data
          and b"smc" not in data, f"status {p.returncode}, {len(data)} bytes, {p.stderr!r}")]


def on_terminal(zo, tiny):
    """On a terminal the console goes out as it came, escapes included."""
    master, slave = pty.openpty()
    p = subprocess.Popen([sys.executable, "-S", zo, tiny, "--timeout", "60"], stdout=slave,
                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    os.close(slave)
    out = b""
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        out += data
    p.wait(timeout=60)
    os.close(master)
    return [check("standard output on a terminal gets the escape sequences",
          p.returncode == 6 and b"\x1b[" in out, f"status {p.returncode}, {out[:200]!r}")]


def refused_arguments(zo, tiny):
    """QEMU refusing its arguments ends the run with status 4."""
    p = zo_run(zo, [tiny, "--timeout", "30", "--", "-device", "no-such-device"])
    err = p.stderr.decode(errors="replace")
    return [check("QEMU refuses its arguments: status 4", p.returncode == 4 and "zo-run: QEMU" in err,
                  f"status {p.returncode}, {err!r}")]


def printed_command(zo, tiny, fw, want):
    """--print-cmd: the firmware's and the machine's options, QEMU's own
    arguments last."""
    p = zo_run(zo, [tiny, "--print-cmd", "--firmware", fw, "--cpu", "max", "--cpus", "2",
                    "--timeout", "30", "--", "-device", "no-such-device"])
    cmdline = p.stderr.decode(errors="replace").splitlines()[0]
    return [check(f"--print-cmd under {fw}", all(w in cmdline for w in want)
                  and cmdline.endswith("-device no-such-device"), cmdline)]


def firmware_wait(zo, tiny):
    p = zo_run(zo, [tiny, "--print-cmd", "--firmware-wait", "--timeout", "30",
                    "--", "-device", "no-such-device"])
    return [check("--firmware-wait keeps EDK2's boot-menu wait",
                  "splash-time" not in p.stderr.decode(errors="replace"), p.stderr)]


class Held_by_gdb:
    """A run held at the first instruction until the debugger continues
    it: no time-out applies, the firmware runs only after "continue". It
    starts first and is continued HOLD seconds on by a thread of its own,
    while the other checks take the machines: its wait costs no machine's
    time, and its boot does not come after all of theirs."""

    HOLD = 3.0

    def __init__(self, zo, tiny):
        self.port = free_port()
        self.started = time.monotonic()
        self.q = subprocess.Popen([sys.executable, "-S", zo, tiny, "--gdb", str(self.port),
                                   "--print-cmd"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def finish(self):
        q, port = self.q, self.port
        time.sleep(max(0.0, self.started + self.HOLD - time.monotonic()))
        # Held: still running and not a byte on the console, which the
        # firmware fills from its first second on.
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
        return [check("--gdb holds the machine until the debugger continues it",
                      held and continued and q.returncode == 6
                      and f"-gdb tcp:127.0.0.1:{port} -S" in err
                      and f"target remote localhost:{port}" in err
                      and b"Synchronous Exception at 0x" in out,
                      f"held {held}, continued {continued}, status {q.returncode}, {err!r}")]


def serial_log(zo, work, tiny):
    log = os.path.join(work, "serial.log")
    p = zo_run(zo, [tiny, "--serial-log", log, "--timeout", "60"])
    with open(log, "rb") as f:
        text = f.read()
    return [check("--serial-log and a pipe get the console without escapes or CRs",
                  p.returncode == 6 and b"Synchronous Exception at 0x" in text
                  and b"\x1b" not in text and b"\r" not in text and p.stdout == text,
                  f"status {p.returncode}, {text[:300]!r}")]


def main():
    bindir = os.path.abspath(sys.argv[1])
    zo = os.path.join(bindir, "zo-run")
    with tempfile.TemporaryDirectory(prefix="zo-run-status-") as work:
        tiny = os.path.join(work, "tiny.efi")
        with open(tiny, "wb") as f:
            f.write(tiny_efi.tiny_efi())

        held = Held_by_gdb(zo, tiny)
        held_results = []
        held_thread = threading.Thread(target=lambda: held_results.extend(held.finish()))
        held_thread.start()
        # The longest first (--keep boots twice), so that none ends the
        # test alone.
        tasks = [lambda: keep(zo, work, tiny)] + endings(zo, bindir, work, tiny) + [
            lambda: signal_during_boot(zo, bindir, work),
            lambda: killed(zo, work, tiny),
            lambda: dump_dtb_with_comma(zo, work),
            lambda: on_terminal(zo, tiny),
            lambda: refused_arguments(zo, tiny),
            lambda: printed_command(zo, tiny, "edk2",
                                    ["-bios /usr/share/qemu-efi-aarch64/QEMU_EFI.fd",
                                     "-boot menu=on,splash-time=0", "-cpu max", "-smp 2"]),
            lambda: printed_command(zo, tiny, "u-boot",
                                    ["-bios /usr/lib/u-boot/qemu_arm64/u-boot.bin"]),
            lambda: firmware_wait(zo, tiny),
            lambda: serial_log(zo, work, tiny),
        ]
        with ThreadPoolExecutor(max_workers=machines()) as pool:
            results = [r for rs in pool.map(lambda task: task(), tasks) for r in rs]
        held_thread.join()
        results += held_results
    checks = Checks("zo-run's endings", show_passed=True)
    for name, ok, detail in results:
        checks.check(ok, name, detail)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
