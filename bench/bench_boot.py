"""Boots a bench image with zo-run and reads the loader's and the floor's
figures from the log: under -icount shift=4,sleep=off, where one tick of
the 62.5 MHz counter is one executed instruction, the loader prints its
ticks from the firmware entry to the branch into the kernel and the
stand-in kernel its floor's (guests/kernel/floor.S)."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from zorun.facts import FACTS  # noqa: E402
import bench_image  # noqa: E402,F401  (puts the scenarios' folder on the path)
# The stand-in kernel's verdict, and the key its test pattern waits for.
from scenarios import PASSED, PATTERN_KEY  # noqa: E402

LOADER = re.compile(r"  bench: loader ticks (\d+) \(counter \d+ to \d+, (\d+) Hz\)")
FLOOR = re.compile(r"zo-kernel: bench floor ticks (\d+) \(move (\d+) bytes in (\d+), "
                   r"copy (\d+) bytes in (\d+), clear (\d+) bytes in (\d+)\)")
ICOUNT = ["-icount", "shift=4,sleep=off"]
# zo-run's --cpus goes as far as the board's GICv2 takes; more CPUs are
# QEMU's own -smp, with a GICv3.
CPUS_MAX = FACTS["board"]["cpus_max"]


def machine(cpus):
    """zo-run's options and QEMU's for cpus CPUs."""
    if cpus <= CPUS_MAX:
        return ["--cpus", str(cpus)], []
    return [], ["-smp", str(cpus), "-machine", "gic-version=3"]


def zo_run(bindir, image, ramfb=None, cpus=1, qemu=(), counted=True, timeout=600):
    """Boots image with 1 GiB of RAM: ramfb None for none, True for the
    default resolution or "WxH"; qemu, words for QEMU after zo-run's; with
    counted, under -icount. Returns zo-run's status and the log."""
    own, smp = machine(cpus)
    screen = []
    if ramfb:
        screen = ["--ramfb"] + ([] if ramfb is True else [ramfb]) + PATTERN_KEY
    cmd = ([sys.executable, os.path.join(bindir, "zo-run"), image, "--mem", "1024",
            "--timeout", str(timeout)] + own + screen
           + ["--"] + (ICOUNT if counted else []) + smp + list(qemu))
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    return r.returncode, r.stdout.decode(errors="replace")


class Figures:
    """A counted boot's figures: the loader's ticks and the counter's
    frequency, the floor's ticks and what it moved, copied and cleared."""

    def __init__(self, loader, floor):
        self.loader, self.hz = int(loader.group(1)), int(loader.group(2))
        self.floor_groups = [int(g) for g in floor.groups()]
        self.floor = self.floor_groups[0]


def figures(bindir, image, who, passed=True, runs=1, **run):
    """Boots as zo_run does and returns the Figures and the log; stops the
    benchmark, with the log's end, when a figure is missing or (with
    passed) the boot did not pass the kernel's checks.

    With runs, the boot of the fewest loader ticks of that many. Now and
    then a boot's loader ticks come out a few hundred or a few thousand
    higher (the same image, the same tree, by steps such as 413) while the
    loader's own code runs the same instructions: firmware work that lands
    in the loader's time (no interrupt is taken in the loader's code then).
    It only ever adds."""
    best = None
    for _ in range(runs):
        status, log = zo_run(bindir, image, **run)
        loader, floor = LOADER.search(log), FLOOR.search(log)
        if not loader or not floor or (passed and (status != 0 or PASSED not in log)):
            sys.stderr.write(log[-3000:])
            raise SystemExit(f"{who}: boot failed (status {status})")
        f = Figures(loader, floor)
        if best is None or f.loader < best[0].loader:
            best = (f, log)
    return best
