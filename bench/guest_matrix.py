#!/usr/bin/env python3
"""The loader's own time against the floor, on QEMU's Arm virt machine.

Boots one image per case (total module bytes x module count x ramfb) with
"-bench" on the loader's command line and "bench" on the stand-in kernel's,
under -icount shift=4,sleep=off, where one tick of the 62.5 MHz counter is
one executed instruction, so every figure repeats to the tick. The loader
prints its ticks from the firmware entry to the branch into the kernel; the
kernel times the floor: the modules moved once, the loaded segments copied,
the cleared bytes zeroed, with the loader's own block loops (guests/kernel/floor.S).

Counts are data modules; the kernel, root pager and root task come on top,
so 124 data modules make the 127 boot modules the loader hands over at most.

  guest_matrix.py --bin DIR [--sizes 1,64,256] [--counts 1,32,124] [--ramfb no,yes]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "qemu"))
import scenarios  # noqa: E402  (the boot images are packed the same way)

LOADER = re.compile(r"  bench: loader ticks (\d+) \(counter \d+ to \d+, (\d+) Hz\)")
FLOOR = re.compile(r"zo-kernel: bench floor ticks (\d+) \(move (\d+) bytes in (\d+), "
                   r"copy (\d+) bytes in (\d+), clear (\d+) bytes in (\d+)\)")
PASSED = "zo-kernel: ALL CHECKS PASSED"
MIB = 1 << 20

# The targets, printed next to their figures; a figure that misses its
# target is marked MISS and listed at the end.
FLOOR_RATIO_MIN = 0.98   # no row below: a loader faster than its floor means a weak floor
RATIO_FROM_MIB = 64      # rows with this much data and more ...
RATIO_TARGET = 1.02      # ... keep the loader within this factor of the floor
FIXED_TARGET = 150000    # loader ticks above the floor with 1 MiB and one module
MODULE_TARGET = 3000     # ticks above the floor each further module adds, its log line included
FLAT_TOLERANCE = 0.10    # the later per-module slope within this much of the earlier


def build_image(bindir, work, total, count, pool, ramfb):
    kargs = "bench fb=1280x720" if ramfb else "bench"
    lines = ["cmdline -bench",
             f"kernel {os.path.join(bindir, 'zo-kernel.elf')} {kargs}",
             f"zeltor {os.path.join(bindir, 'zeltor.elf')}",
             f"roottask {os.path.join(bindir, 'roottask.elf')}"]
    size = total // count
    for i in range(count):
        name = os.path.join(work, f"mod{i:03d}.bin")
        with open(name, "wb") as f:
            f.write(pool[i * size:(i + 1) * size])
        lines.append(f"module {name}")
    return scenarios.pack(bindir, lines, work, "bench")


def boot(bindir, image, ramfb):
    cmd = [sys.executable, os.path.join(bindir, "zo-run"), image, "--mem", "1024",
           "--timeout", "600"]
    if ramfb:
        # The kernel holds its test pattern until a key arrives.
        cmd += ["--ramfb", "--key-after", "zo-kernel: test pattern on screen"]
    cmd += ["--", "-icount", "shift=4,sleep=off"]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    log = r.stdout.decode(errors="replace")
    loader, floor = LOADER.search(log), FLOOR.search(log)
    if r.returncode != 0 or not loader or not floor or PASSED not in log:
        sys.stderr.write(log[-3000:])
        raise SystemExit(f"guest_matrix: boot failed (status {r.returncode})")
    return int(loader.group(1)), int(loader.group(2)), [int(g) for g in floor.groups()]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--sizes", default="1,64,256")
    p.add_argument("--counts", default="1,32,124")
    p.add_argument("--ramfb", default="no,yes")
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    sizes = [int(s) for s in args.sizes.split(",")]
    counts = [int(c) for c in args.counts.split(",")]
    fbs = [f == "yes" for f in args.ramfb.split(",")]
    pool = os.urandom(max(sizes) * MIB)

    rows = {}
    freq = None
    print("Guest: loader (firmware entry to kernel branch) against the floor, in counter ticks")
    print("under QEMU -icount shift=4,sleep=off: one tick is one instruction. Instruction counts")
    print("show no cache or memory effects; they are what the loader executes, not wall time.")
    print()
    misses = []

    def verdict(ok, what):
        if not ok:
            misses.append(what)
        return "ok" if ok else "MISS"

    head = (f"{'data':>9} {'mods':>5} {'ramfb':>5} {'loader':>11} {'floor':>11} "
            f"{'ratio':>6} {'overhead':>10} {'moved':>11} {'copied':>7} {'cleared':>9} "
            f"{'target':>14}")
    print(head)
    print("-" * len(head))
    for fb in fbs:
        for total in sizes:
            for count in counts:
                with tempfile.TemporaryDirectory(prefix="zo-bench-") as work:
                    image = build_image(args.bin, work, total * MIB, count, pool, fb)
                    loader, freq, f = boot(args.bin, image, fb)
                floor = f[0]
                rows[(fb, total, count)] = (loader, floor)
                where = f"{total} MiB, {count} modules, ramfb {'yes' if fb else 'no'}"
                ratio = loader / floor
                if total >= RATIO_FROM_MIB:
                    target = (f"{FLOOR_RATIO_MIN:.2f}-{RATIO_TARGET:.2f} "
                              + verdict(FLOOR_RATIO_MIN <= ratio <= RATIO_TARGET,
                                        f"ratio {ratio:.3f} at {where}"))
                else:
                    target = (f">={FLOOR_RATIO_MIN:.2f} "
                              + verdict(ratio >= FLOOR_RATIO_MIN,
                                        f"ratio {ratio:.3f} below the floor at {where}"))
                print(f"{str(total) + ' MiB':>9} {count:>5} {'yes' if fb else 'no':>5} {loader:>11} "
                      f"{floor:>11} {loader / floor:>6.3f} {loader - floor:>10} {f[1]:>11} "
                      f"{f[3]:>7} {f[5]:>9} {target:>14}", flush=True)
    print()
    print(f"Counter frequency read from CNTFRQ_EL0: {freq} Hz")

    lo_size, lo_count = min(sizes), min(counts)
    if lo_size == 1 and lo_count == 1:
        print(f"Fixed overhead (1 MiB, 1 module: loader less floor), target at most {FIXED_TARGET}:")
        for fb in fbs:
            loader, floor = rows[(fb, 1, 1)]
            print(f"  ramfb {'yes' if fb else 'no':>3}: {loader - floor:10} ticks  "
                  + verdict(loader - floor <= FIXED_TARGET,
                            f"fixed overhead {loader - floor}, ramfb {'yes' if fb else 'no'}"))

    # Marginal costs: between the smallest and the largest total at the same
    # count, and between the fewest and the most modules at the same total.
    if len(sizes) > 1:
        lo, hi = min(sizes), max(sizes)
        print(f"Cost per MiB (slope from {lo} to {hi} MiB), loader against floor:")
        for fb in fbs:
            for count in counts:
                l = (rows[(fb, hi, count)][0] - rows[(fb, lo, count)][0]) / (hi - lo)
                f = (rows[(fb, hi, count)][1] - rows[(fb, lo, count)][1]) / (hi - lo)
                print(f"  {count:>3} modules, ramfb {'yes' if fb else 'no':>3}: "
                      f"{l:10.0f} ticks/MiB against {f:10.0f} ({l / f:.3f})")
    if len(counts) > 1:
        lo, hi = min(counts), max(counts)
        mid = sorted(counts)[len(counts) // 2] if len(counts) > 2 else None
        # A 4 KiB copy at the floor's rate, from the largest run's move.
        big = max(sizes)
        per_byte = rows[(fbs[0], big, hi)][1] / (big * MIB)
        print(f"Cost per module (slope of loader less floor from {lo} to {hi} modules, the "
              f"module's log line included), target at most {MODULE_TARGET}; a 4 KiB copy at "
              f"the floor's rate is {per_byte * 4096:.0f} ticks:")
        if mid:
            print(f"  flat: the slope from {mid} to {hi} modules within "
                  f"{FLAT_TOLERANCE:.0%} of the slope from {lo} to {mid}")

        def over(fb, total, c):
            return rows[(fb, total, c)][0] - rows[(fb, total, c)][1]

        def slope(fb, total, a, b):
            return (over(fb, total, b) - over(fb, total, a)) / (b - a)

        for fb in fbs:
            for total in sizes:
                where = f"{total} MiB, ramfb {'yes' if fb else 'no'}"
                l = slope(fb, total, lo, hi)
                line = (f"  {total:>3} MiB, ramfb {'yes' if fb else 'no':>3}: {l:8.0f} ticks per module  "
                        + verdict(l <= MODULE_TARGET, f"per module {l:.0f} at {where}"))
                if mid:
                    early, late = slope(fb, total, lo, mid), slope(fb, total, mid, hi)
                    line += (f"   ({lo}-{mid}: {early:.0f}, {mid}-{hi}: {late:.0f}) "
                             + verdict(abs(late - early) <= abs(early) * FLAT_TOLERANCE,
                                       f"per-module slope {early:.0f} then {late:.0f} at {where}"))
                print(line)

    print()
    if misses:
        print(f"Targets missed ({len(misses)}):")
        for m in misses:
            print(f"  MISS {m}")
    else:
        print("Every guest target met.")


if __name__ == "__main__":
    main()
