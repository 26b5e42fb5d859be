#!/usr/bin/env python3
"""Where the loader's instructions go: an instruction profile by function.

Boots one bench image twice: once plainly, to read where the firmware put
the loader (the ".modinfo" line of the final region listing, less the
header's offset, from zo-image info --json), then with
QEMU translating one instruction per block and logging every block it
executes inside that range. Each logged address is one executed
instruction; the counts are mapped to the functions of the unstripped
loader (build/target/server/bootstrap.so) and printed, largest first.
With two module counts it prints, per function, the cost each extra module
adds.

  loader_profile.py --bin DIR --elf bootstrap.so [--mib 1] [--counts 1,124] [--top 40]
"""

import argparse
import bisect
import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_boot  # noqa: E402
import bench_image  # noqa: E402  (the same images as the guest matrix)

MODINFO = re.compile(r"\[\s*([0-9a-f]+),\s*[0-9a-f]+\] \{\s*[0-9a-f]+\} Boot   modinfo")
TRACE = re.compile(rb"Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/")
MIB = 1 << 20


def symbols(elf):
    out = subprocess.run(["aarch64-linux-gnu-nm", "-C", "--defined-only", "-n", elf],
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    addrs, names = [], []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            addrs.append(int(parts[0], 16))
            names.append(parts[2])
    return addrs, names


def run(bindir, image, extra, ramfb=False):
    """The log of a boot that QEMU does not count (the trace's own options
    in extra), with a frame buffer when ramfb."""
    status, log = bench_boot.zo_run(bindir, image, ramfb=ramfb or None, qemu=extra, counted=False,
                                    timeout=900)
    if status != 0:
        sys.stderr.write(log[-3000:])
        raise SystemExit(f"profile: boot failed (status {status})")
    return log


def profile(bindir, image, syms, work, ramfb):
    m = MODINFO.search(run(bindir, image, [], ramfb))
    if not m:
        raise SystemExit("profile: no .modinfo region in the log")
    # The header's offset in the file is its offset from the load address.
    info = subprocess.run([os.path.join(bindir, "zo-image"), "info", "--json", image],
                          stdout=subprocess.PIPE, check=True).stdout
    base = int(m.group(1), 16) - json.loads(info)["header"]
    end = base + syms[0][-1] + 0x10000
    fifo = os.path.join(work, "trace")
    os.mkfifo(fifo)
    counts = collections.Counter()
    entries = collections.Counter()  # (from, to) where "to" is a function's first instruction
    addrs, names = syms
    starts = set(addrs)

    def consume():
        last = None
        with open(fifo, "rb") as f:
            for line in f:
                t = TRACE.match(line)
                if t:
                    off = int(t.group(1), 16) - base
                    counts[off] += 1
                    if off in starts and last is not None:
                        entries[(last, off)] += 1
                    last = off

    reader = threading.Thread(target=consume)
    reader.start()
    run(bindir, image, ["-singlestep", "-d", "exec,nochain", "-D", fifo,
                        "-dfilter", f"{base:#x}..{end:#x}"], ramfb)
    reader.join()
    def name(off):
        i = bisect.bisect_right(addrs, off) - 1
        return names[i] if i >= 0 else "?"

    by_fn = collections.Counter()
    for off, n in counts.items():
        by_fn[name(off)] += n
    calls = collections.Counter()
    for (a, b), n in entries.items():
        if name(a) != name(b):
            calls[(name(a), name(b))] += n
    return by_fn, calls


class Profile:
    """One profile per module count: by_fn[i] counts each function's
    instructions at counts[i]; per_module is what each further module adds,
    by function, from the first count to the last."""

    def __init__(self, counts, by_fn, calls):
        self.counts = counts
        self.by_fn = by_fn
        self.calls = calls
        self.totals = [sum(p.values()) for p in by_fn]
        self.per_module = {}
        self.per_module_total = None
        if len(counts) > 1:
            first, last, span = by_fn[0], by_fn[-1], counts[-1] - counts[0]
            self.per_module_total = (self.totals[-1] - self.totals[0]) / span
            self.per_module = {k: (last[k] - first[k]) / span for k in set(first) | set(last)}

    def largest_per_module(self, top):
        return sorted(self.per_module.items(), key=lambda kv: -abs(kv[1]))[:top]


def measure(bindir, elf, mib, counts, ramfb, pool=None):
    """Profiles the bench's image with mib MiB of data at each count."""
    syms = symbols(elf)
    if pool is None:
        pool = os.urandom(mib * MIB)
    profiles = []
    for count in counts:
        with tempfile.TemporaryDirectory(prefix="zo-profile-") as work:
            image = bench_image.build_image(bindir, work, mib * MIB, count, pool, ramfb)
            profiles.append(profile(bindir, image, syms, work, ramfb))
    return Profile(counts, [p[0] for p in profiles], profiles[0][1])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--elf", required=True)
    p.add_argument("--mib", type=int, default=1)
    p.add_argument("--counts", default="1,124")
    p.add_argument("--ramfb", action="store_true")
    p.add_argument("--top", type=int, default=40)
    p.add_argument("--callers", action="append", default=[], metavar="FUNCTION",
                   help="also list who enters FUNCTION and how often (first run)")
    args = p.parse_args()
    bindir = os.path.abspath(args.bin)
    counts = [int(c) for c in args.counts.split(",")]
    prof = measure(bindir, args.elf, args.mib, counts, args.ramfb)
    first, total = prof.by_fn[0], prof.totals[0]
    print(f"{args.mib} MiB, {counts[0]} module(s): {total} instructions")
    for name, n in first.most_common(args.top):
        print(f"{n:>10} {100 * n / total:5.1f}%  {name}")
    for callee in args.callers:
        print()
        print(f"Entries into {callee}:")
        for (a, b), n in sorted(prof.calls.items(), key=lambda kv: -kv[1]):
            if b == callee:
                print(f"{n:>10}  from {a}")
    if prof.per_module_total is not None:
        print()
        print(f"Per module, {counts[0]} to {counts[-1]} modules: "
              f"{prof.per_module_total:.0f} instructions")
        for name, n in prof.largest_per_module(args.top):
            print(f"{n:>10.1f}  {name}")


if __name__ == "__main__":
    main()
