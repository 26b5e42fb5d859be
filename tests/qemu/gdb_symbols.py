#!/usr/bin/env python3
"""zo-run --gdb with symbols: the command zo-run prints attaches
gdb-multiarch (in batch mode here) to the held machine, and breakpoints
set by name stop in the loader (startup), in the kernel (kernel_main) and
in the relocated root task (its _start, where the loader moved it); then
the boot goes on to the kernel's verdict.

  gdb_symbols.py BIN-DIR
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools"))
from harness import Checks, free_port  # noqa: E402

RAM_1G = "ram=0x40000000+0x40000000"


def build_image(bindir, work):
    manifest = os.path.join(work, "boot.manifest")
    with open(manifest, "w") as f:
        f.write(f"kernel {bindir}/zo-kernel.elf {RAM_1G} reloc\nzeltor {bindir}/zeltor.elf\n"
                f"roottask {bindir}/roottask.elf\nattr reloc 1\n")
    image = os.path.join(work, "boot.efi")
    subprocess.run([os.path.join(bindir, "zo-image"), "build", "--loader",
                    os.path.join(bindir, "bootstrap.efi"), "--manifest", manifest, "-o", image],
                   check=True, stdout=subprocess.DEVNULL)
    return image


def main():
    bindir = os.path.abspath(sys.argv[1])
    checks = Checks("zo-run --gdb", show_passed=True)
    if not checks.check(shutil.which("gdb-multiarch"),
                        "gdb-multiarch is there (scripts/install-deps.sh installs it)"):
        return checks.finish()
    with tempfile.TemporaryDirectory(prefix="zo-gdb-") as work:
        image = build_image(bindir, work)
        port = free_port()
        run = subprocess.Popen([sys.executable, "-S", os.path.join(bindir, "zo-run"), image,
                                "--gdb", str(port)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        err = b""
        os.set_blocking(run.stderr.fileno(), False)
        deadline = time.monotonic() + 60
        while b"zo-run: debug with: " not in err and time.monotonic() < deadline \
                and run.poll() is None:
            err += run.stderr.read() or b""
            time.sleep(0.05)
        os.set_blocking(run.stderr.fileno(), True)
        m = re.search(rb"zo-run: debug with: (.*)\n", err)
        if not checks.check(m, "zo-run prints the debugger's command", repr(err)):
            run.kill()
            run.wait()
            return checks.finish()
        gdb = shlex.split(m.group(1).decode()) + [
            "-batch",
            "-ex", "break startup", "-ex", "break kernel_main",
            "-ex", "break roottask.c:_start",
            "-ex", "continue", "-ex", "info symbol $pc",
            "-ex", "continue", "-ex", "info symbol $pc",
            "-ex", "continue", "-ex", "info symbol $pc", "-ex", "print/x $pc",
            "-ex", "continue"]
        g = subprocess.run(gdb, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=240)
        out, rest = run.communicate(timeout=120)
        err += rest
        text = g.stdout.decode(errors="replace")
        console = out.decode(errors="replace")
        # The root task's entry, as the stand-in kernel reports it.
        entry = re.search(r"root task entry (0x[0-9a-f]+) \(offset (0x[0-9a-f]+)\)", console)
        pc = re.findall(r"\$1 = (0x[0-9a-f]+)", text)
        for name, ok in [
            ("the loader's symbols come from its debug file, at the planned address",
             b"the loader's symbols at 0x" in err and b"the firmware loaded the image at"
             not in err),
            ("stops at startup, in the loader",
             re.search(r"Breakpoint 1, startup \(", text)
             and "startup(Loader_options const&) in section .text of " + os.path.join(bindir,
                                                                          "bootstrap.debug")
             in text),
            ("stops at kernel_main, in the kernel",
             "Breakpoint 2, kernel_main ()" in text and "kernel_main in section .text of " in text),
            ("stops at the root task's _start, where the loader moved it",
             "Breakpoint 3, " in text and entry and int(entry.group(2), 16) != 0
             and pc and int(pc[0], 16) == int(entry.group(1), 16)),
            ("the boot goes on to the kernel's verdict",
             run.returncode == 0 and b"zo-run: the kernel reported success" in err),
        ]:
            checks.check(ok, name)
        if checks.failed:
            print(f"gdb:\n{text}\nzo-run's standard error:\n{err.decode(errors='replace')}\n"
                  f"console tail:\n{console[-1500:]}")
        return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
