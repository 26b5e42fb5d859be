#!/usr/bin/env python3
"""The loader's own time against the floor, on QEMU's Arm virt machine.

Boots one image per case (total module bytes x module count x ramfb) with
"-bench" on the loader's command line and "bench" on the stand-in kernel's,
under -icount shift=4,sleep=off, where one tick of the 62.5 MHz counter is
one executed instruction, so every figure repeats to the tick. The loader
prints its ticks from the firmware entry to the branch into the kernel; the
kernel times the floor: the modules moved once, the loaded segments copied,
the cleared bytes zeroed, with the loader's own block loops (guests/kernel/floor.S).
Each case is the lowest of three boots (bench_boot.figures says why).

Counts are data modules; the kernel, root pager and root task come on top,
so 124 data modules make the 127 boot modules the loader hands over at most.

  guest_matrix.py --bin DIR [--sizes 1,64,256] [--counts 1,32,124] [--ramfb no,yes]
"""

import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_image import build_image  # noqa: E402
import bench_boot  # noqa: E402
import loader_profile  # noqa: E402

MIB = 1 << 20

# The targets, printed next to their figures; a figure that misses its
# target is marked MISS and listed at the end.
FLOOR_RATIO_MIN = 0.98   # no row below: a loader faster than its floor means a weak floor
RATIO_FROM_MIB = 64      # rows with this much data and more ...
RATIO_TARGET = 1.03      # ... keep the loader within this factor of the floor
FIXED_TARGET = 60000     # loader ticks above the floor with 1 MiB, one module, ramfb off ...
OWN_TARGET = 27000       # ... of them in the loader's own code (the rest is the firmware's Print)
MODULE_TARGET = 900      # ticks above the floor each further module adds, its log line included
FLAT_TOLERANCE = 0.10    # the later per-module slope within this much of the earlier
RUNS = 3                 # each row the lowest of this many boots (bench_boot.figures)


def boot(bindir, image, ramfb):
    """The loader's ticks, the counter's frequency and the floor's figures,
    of the lowest of RUNS boots."""
    f, _ = bench_boot.figures(bindir, image, "guest_matrix", runs=RUNS, ramfb=ramfb or None)
    return f.loader, f.hz, f.floor_groups


def yn(fb):
    return "yes" if fb else "no"


# The loader's byte moves, which the floor makes too: left out of the
# profile's list of what the loader adds.
COPY_CODE = re.compile(r"(^|[ :])(Copy|Copy_stream)::|::(forward|backward|bytes_up|bytes_down|bytes_set)\b")


class Explainer:
    """Why a target was missed, from this run's figures: the rows, their
    fixed overhead and per-module slope, and a profile of the loader's
    code at 1 MiB (bench/loader_profile.py, run here when something misses)."""

    def __init__(self, args, rows, sizes, counts):
        self.args, self.rows, self.sizes, self.counts = args, rows, sizes, counts
        self.lo, self.hi = min(counts), max(counts)
        self.profiles = {}

    def over(self, fb, total, c):
        loader, floor = self.rows[(fb, total, c)]
        return loader - floor

    def slope(self, fb, total):
        if self.hi == self.lo:
            return None
        return (self.over(fb, total, self.hi) - self.over(fb, total, self.lo)) / (self.hi - self.lo)

    def profile(self, fb):
        """The loader's code at 1 MiB with the fewest and the most modules,
        or None when the run has no 1 MiB rows."""
        if fb not in self.profiles:
            self.profiles[fb] = None
            if 1 in self.sizes and (fb, 1, self.lo) in self.rows:
                counts = [self.lo, self.hi] if self.hi > self.lo else [self.lo]
                self.profiles[fb] = loader_profile.measure(self.args.bin, self.args.elf, 1,
                                                           counts, fb)
        return self.profiles[fb]

    def print_profile(self, fb, top=6):
        prof = self.profile(fb)
        if not prof:
            return
        loader = self.rows[(fb, 1, self.lo)][0]
        floor = self.rows[(fb, 1, self.lo)][1]
        own = prof.totals[0]
        first = prof.by_fn[0]
        copies = sum(n for name, n in first.items() if COPY_CODE.search(name))
        print(f"Profile, 1 MiB, ramfb {yn(fb)} (bench/loader_profile.py, this run):")
        print(f"  {self.lo} module(s): loader {loader} ticks = {own} instructions in the loader's "
              f"code + {loader - own} outside it (the firmware, called before the loader takes "
              f"over the console)")
        print(f"    of the loader's code, {copies} in its byte moves and fills (the floor's "
              f"{floor} ticks do the same work), {own - copies} in the rest; its largest items:")
        rest = [(name, n) for name, n in first.most_common() if not COPY_CODE.search(name)]
        for name, n in rest[:top]:
            print(f"    {n:>9}  {name[:90]}")
        if prof.per_module_total is not None:
            print(f"  each module from {self.lo} to {self.hi}: {prof.per_module_total:.0f} "
                  f"instructions in the loader's code; its largest items (* a byte move or "
                  f"fill, which the floor makes too):")
            for name, n in prof.largest_per_module(top):
                mark = "*" if COPY_CODE.search(name) else " "
                print(f"    {n:>9.1f} {mark} {name[:90]}")

    def ratio(self, fb, total, count):
        loader, floor = self.rows[(fb, total, count)]
        allowed = floor * RATIO_TARGET
        budget = floor * (RATIO_TARGET - 1)
        overhead = loader - floor
        lines = [f"{loader - allowed:.0f} ticks over the {allowed:.0f} allowed (floor x "
                 f"{RATIO_TARGET:.2f}), ratio {loader / floor:.3f}"]
        fixed = self.over(fb, total, self.lo)
        per = self.slope(fb, total)
        why = (f"overhead {overhead} against {RATIO_TARGET - 1:.0%} of this floor, "
               f"{budget:.0f}")
        if fixed > budget:
            lines.append(f"{why}: the overhead with {self.lo} module(s) alone, {fixed}, is "
                         f"{fixed - budget:.0f} more")
            outside = self.outside(fb)
            if outside is not None:
                lines.append(f"of that overhead, {outside} ticks run outside the loader's code "
                             f"(the firmware; measured at 1 MiB, {self.lo} module(s))")
            if per is not None and count > self.lo:
                lines.append(f"and {count - self.lo} further modules at {per:.0f} each add "
                             f"{per * (count - self.lo):.0f}: with no fixed overhead at all a "
                             f"module could cost at most {budget / (count - self.lo):.0f}")
        elif per is not None and count > self.lo:
            room = budget - fixed
            lines.append(f"{why}: {fixed} with {self.lo} module(s) leaves {room:.0f} for "
                         f"{count - self.lo} further modules, {room / (count - self.lo):.0f} "
                         f"each; a module costs {per:.0f} here")
        else:
            lines.append(why)
        return lines

    def outside(self, fb):
        """Loader ticks at 1 MiB with the fewest modules that ran outside
        the loader's code (the profile counts only its code), or None."""
        prof = self.profile(fb)
        if not prof:
            return None
        return self.rows[(fb, 1, self.lo)][0] - prof.totals[0]

    def fixed(self, fb, value):
        lines = [f"{value - FIXED_TARGET} ticks over {FIXED_TARGET}"]
        outside = self.outside(fb)
        if outside is not None:
            lines.append(f"{outside} of the loader's ticks run outside its code (the firmware); "
                         f"without them the overhead would be {value - outside}")
            other = not fb
            o_outside = self.outside(other) if (other, 1, self.lo) in self.rows else None
            if o_outside is not None:
                lines.append(f"with ramfb {yn(other)} the firmware takes {o_outside}: "
                             f"{outside - o_outside:+d} for ramfb {yn(fb)}")
        return lines

    def own(self, fb):
        """Why the loader's own share of the fixed overhead misses: its
        largest items besides the byte moves."""
        prof = self.profile(fb)
        first = prof.by_fn[0]
        rest = [(name, n) for name, n in first.most_common() if not COPY_CODE.search(name)]
        return [f"{prof.totals[0] - self.rows[(fb, 1, self.lo)][1]} ticks of the loader's code "
                f"above the floor against {OWN_TARGET}; its largest items:"] + [
                    f"{n:>7} {name[:80]}" for name, n in rest[:8]]

    def per_module(self, fb, total, value):
        lines = [f"{value - MODULE_TARGET:.0f} ticks a module over {MODULE_TARGET}"]
        prof = self.profile(fb)
        if prof and prof.per_module_total is not None:
            name, n = prof.largest_per_module(1)[0]
            lines.append(f"the profile's largest item a module: {n:.0f} in {name[:60]}")
        return lines


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--elf", help="the unstripped loader, for the profile of a missed target "
                   "(default: BIN/bootstrap.debug)")
    p.add_argument("--sizes", default="1,64,256")
    p.add_argument("--counts", default="1,32,124")
    p.add_argument("--ramfb", default="no,yes")
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    if not args.elf:
        args.elf = os.path.join(args.bin, "bootstrap.debug")
    sizes = [int(s) for s in args.sizes.split(",")]
    counts = [int(c) for c in args.counts.split(",")]
    fbs = [f == "yes" for f in args.ramfb.split(",")]
    pool = os.urandom(max(sizes) * MIB)

    rows = {}
    freq = None
    explain = Explainer(args, rows, sizes, counts)
    print("Guest: loader (firmware entry to kernel branch) against the floor, in counter ticks")
    print("under QEMU -icount shift=4,sleep=off: one tick is one instruction. Instruction counts")
    print("show no cache or memory effects; they are what the loader executes, not wall time.")
    print()
    # (what, a function giving the lines that say by how much and why)
    misses = []

    def verdict(ok, what, why=None):
        if not ok:
            misses.append((what, why))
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
                where = f"{total} MiB, {count} modules, ramfb {yn(fb)}"
                ratio = loader / floor
                if total >= RATIO_FROM_MIB:
                    target = (f"{FLOOR_RATIO_MIN:.2f}-{RATIO_TARGET:.2f} "
                              + verdict(FLOOR_RATIO_MIN <= ratio <= RATIO_TARGET,
                                        f"ratio {ratio:.3f} at {where}",
                                        (lambda fb=fb, t=total, c=count: explain.ratio(fb, t, c))
                                        if ratio > RATIO_TARGET else None))
                else:
                    target = (f">={FLOOR_RATIO_MIN:.2f} "
                              + verdict(ratio >= FLOOR_RATIO_MIN,
                                        f"ratio {ratio:.3f} below the floor at {where}"))
                print(f"{str(total) + ' MiB':>9} {count:>5} {yn(fb):>5} {loader:>11} "
                      f"{floor:>11} {loader / floor:>6.3f} {loader - floor:>10} {f[1]:>11} "
                      f"{f[3]:>7} {f[5]:>9} {target:>14}", flush=True)
    print()
    print(f"Counter frequency read from CNTFRQ_EL0: {freq} Hz")

    lo_size, lo_count = min(sizes), min(counts)
    if lo_size == 1 and lo_count == 1:
        # Split by the profile: the ticks outside the loader's code are the
        # firmware's (its Print of the banner), the loader's own are those in
        # its code less the floor's work, which its moves and fills repeat.
        print(f"Fixed overhead (1 MiB, 1 module: loader less floor), split into the firmware's "
              f"share and the loader's own; target (ramfb off) at most {FIXED_TARGET} in all, "
              f"{OWN_TARGET} of them the loader's own:")
        for fb in fbs:
            loader, floor = rows[(fb, 1, 1)]
            outside = explain.outside(fb)
            own = None if outside is None else loader - floor - outside
            split = ("" if outside is None else
                     f" = firmware {outside:>7} + loader's own {own:>7}")
            line = f"  ramfb {yn(fb):>3}: {loader - floor:10} ticks{split}  "
            if fb:
                line += "(no target with ramfb on)"
            else:
                line += verdict(loader - floor <= FIXED_TARGET,
                                f"fixed overhead {loader - floor}, ramfb {yn(fb)}",
                                lambda fb=fb, v=loader - floor: explain.fixed(fb, v))
                if own is not None:
                    line += ", own " + verdict(own <= OWN_TARGET,
                                               f"loader's own fixed overhead {own}, ramfb no",
                                               lambda fb=fb: explain.own(fb))
            print(line)

    # Marginal costs: between the smallest and the largest total at the same
    # count, and between the fewest and the most modules at the same total.
    if len(sizes) > 1:
        lo, hi = min(sizes), max(sizes)
        print(f"Cost per MiB (slope from {lo} to {hi} MiB), loader against floor:")
        for fb in fbs:
            for count in counts:
                l = (rows[(fb, hi, count)][0] - rows[(fb, lo, count)][0]) / (hi - lo)
                f = (rows[(fb, hi, count)][1] - rows[(fb, lo, count)][1]) / (hi - lo)
                print(f"  {count:>3} modules, ramfb {yn(fb):>3}: "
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
                where = f"{total} MiB, ramfb {yn(fb)}"
                l = slope(fb, total, lo, hi)
                line = (f"  {total:>3} MiB, ramfb {yn(fb):>3}: {l:8.0f} ticks per module  "
                        + verdict(l <= MODULE_TARGET, f"per module {l:.0f} at {where}",
                                  lambda fb=fb, t=total, v=l: explain.per_module(fb, t, v)))
                if mid:
                    early, late = slope(fb, total, lo, mid), slope(fb, total, mid, hi)
                    line += (f"   ({lo}-{mid}: {early:.0f}, {mid}-{hi}: {late:.0f}) "
                             + verdict(abs(late - early) <= abs(early) * FLAT_TOLERANCE,
                                       f"per-module slope {early:.0f} then {late:.0f} at {where}"))
                print(line)

    print()
    if misses:
        print(f"Targets missed ({len(misses)}):")
        for what, why in misses:
            print(f"  MISS {what}")
            for line in why() if why else []:
                print(f"       {line}")
        print()
        for fb in fbs:
            explain.print_profile(fb)
    else:
        print("Every guest target met.")


if __name__ == "__main__":
    main()
