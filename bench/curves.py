#!/usr/bin/env python3
"""The loader's cost against each input it reads, one input at a time.

Each curve boots the bench's image (bench_image.py, ramfb off, data
modules of a page each, so that none leaves a tail to clear) with one
input grown step by step and the others as small as they go, under -icount shift=4,sleep=off (one tick, one instruction), and
takes the loader's ticks less the floor's, the lowest of three boots. The inputs: data modules,
bytes of the modules' command lines, device-tree nodes and properties past
what the node list's own entries hold, reserved-memory children (in a
tree the own entries hold and in one past them), RAM ranges (QEMU's NUMA nodes, whose memory
nodes it writes from the highest down) and CPUs (QEMU's own tree, its
CPUs started through PSCI, and the same tree with spin tables); then the
frame buffer's size, as the loader's ratio to its floor. Trees are
QEMU's own, dumped by zo-run and grown as source text by dtc.

For each curve it prints the points, the least-squares slope, the
quadratic term of a fit with one (its share of the cost at the largest
input says whether it matters) and the largest gap between neighbouring
slopes (a step); against their targets where the issue of the curve has
one.

  curves.py --bin DIR [--jobs N] [--only NAME,...]
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_image import build_image  # noqa: E402
from guest_matrix import FLOOR_RATIO_MIN  # noqa: E402
from bench_boot import figures, machine  # noqa: E402
import scenarios  # noqa: E402  (bench_image puts its folder on the path)

MIB = 1 << 20
# Where each tree's node list went, as the loader's final region listing
# tells: a tree whose structure block may hold more than the list's own
# entries takes its list from the room below the tree's copy ("dt_list").
LIST_IN_ROOM = {}
DT_LIST = re.compile(r"\} Boot +dt_list\b")
CMDLINE_TARGET = 2.0      # ticks a command-line byte
MODULE_TARGET = 900       # ticks a module
PAST_LIST_TARGET = 2.0    # per node or property past the list, against one in it
QUADRATIC_SHARE = 0.05    # a quadratic term under this share of the cost is noise
STEP_SHARE = 0.05         # a jump where the list ends above this share of the cost there is a step
RUNS = 3                  # each point the lowest of this many boots (bench_boot.figures)


def fit(xs, ys, degree):
    """Least-squares polynomial coefficients, lowest power first."""
    n = degree + 1
    a = [[sum(x ** (i + j) for x in xs) for j in range(n)] for i in range(n)]
    b = [sum(y * x ** i for x, y in zip(xs, ys)) for i in range(n)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[p], b[c], b[p] = a[p], a[c], b[p], b[c]
        for r in range(n):
            if r != c and a[c][c]:
                f = a[r][c] / a[c][c]
                a[r] = [u - f * v for u, v in zip(a[r], a[c])]
                b[r] -= f * b[c]
    return [b[i] / a[i][i] if a[i][i] else 0.0 for i in range(n)]


def boot(bindir, image, dtb=None, cpus=1, qemu_extra=()):
    """Loader less floor ticks, of the lowest of RUNS boots. The kernel's
    verdict does not matter here (a spin-table tree fails its PSCI check):
    the loader's and the floor's figures do."""
    f, log = figures(bindir, image, "curves", passed=False, runs=RUNS, cpus=cpus,
                     qemu=list(qemu_extra) + (["-dtb", dtb] if dtb else []))
    if dtb:
        LIST_IN_ROOM[dtb] = DT_LIST.search(log) is not None
    return f.loader - f.floor


# Frame buffers from VGA to the largest QEMU's ramfb takes: the loader clears
# each, as the floor does.
FRAME_BUFFERS = ("640x480", "1280x720", "4096x2160", "8192x8192")


def boot_fb(bindir, image, fb):
    """Loader and floor ticks for a boot with a frame buffer of fb."""
    f, _ = figures(bindir, image, f"curves: a {fb} frame buffer", runs=RUNS, ramfb=fb)
    return f.loader, f.floor


class Trees:
    """QEMU's tree for a CPU count, dumped once, as dtc source."""

    def __init__(self, bindir, work):
        self.bindir, self.work, self.cache = bindir, work, {}

    def source(self, cpus):
        if cpus not in self.cache:
            dtb = os.path.join(self.work, f"virt{cpus}.dtb")
            own, qemu = machine(cpus)
            cmd = [sys.executable, os.path.join(self.bindir, "zo-run"), "--dump-dtb", dtb,
                   "--mem", "1024"] + own + (["--"] + qemu if qemu else [])
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            self.cache[cpus] = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", dtb],
                                              stdout=subprocess.PIPE, check=True).stdout.decode()
        return self.cache[cpus]

    def path(self, name):
        return os.path.join(self.work, name + ".dtb")

    def write(self, name, text):
        src, dtb = (os.path.join(self.work, name + e) for e in (".dts", ".dtb"))
        with open(src, "w") as f:
            f.write(text)
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", dtb, src], check=True)
        return dtb


def in_root(text, extra):
    """The source with extra nodes at the end of the root node."""
    at = text.rstrip().rfind("};")
    return text[:at] + extra + "\n" + text[at:]


def nodes(n):
    return "bench-nodes {\n" + "".join(f"n{i} {{ v = <{i}>; }};\n" for i in range(n)) + "};\n"


def props(n):
    return "bench-props {\n" + "".join(f"p{i} = <{i}>;\n" for i in range(n)) + "};\n"


def reserved(n):
    children = "".join(f"r{i}@{0x70000000 + i * 0x10000:x} {{ reg = <0 {0x70000000 + i * 0x10000:#x}"
                       f" 0 0x1000>; }};\n" for i in range(n))
    return ("reserved-memory {\n#address-cells = <2>;\n#size-cells = <2>;\nranges;\n"
            + children + "};\n")


def numa_ram(k):
    """QEMU's options for its 1024 MiB of RAM as k NUMA nodes, each a memory
    node of its tree: the lowest keeps what the other k - 1 of 8 MiB each
    leave, for the firmware. A memory node in a tree given with -dtb would
    not do: the board writes its own RAM over every one."""
    sizes = [1024 - 8 * (k - 1)] + [8] * (k - 1)
    out = []
    for i, mib in enumerate(sizes):
        out += ["-object", f"memory-backend-ram,id=ram{i},size={mib}M",
                "-numa", f"node,nodeid={i},memdev=ram{i}"]
    return out


def spin_table(text):
    return re.sub(r'enable-method = "psci";',
                  'enable-method = "spin-table";\n\t\t\tcpu-release-addr = <0 0x40000ff8>;', text)


def curves(args, work):
    """Name, input's unit, [(x, function giving the ticks)], per-unit target,
    the x where the node list ends (or None)."""
    pool = os.urandom(MIB)
    trees = Trees(args.bin, work)

    def image(count=1, cmdline=0):
        sub = os.path.join(work, f"img{count}_{cmdline}")
        if not os.path.exists(sub):
            os.mkdir(sub)
            # A page a module, so that no module leaves a tail to clear and
            # the curve shows what a module costs besides its bytes.
            path = build_image(args.bin, sub, count * 4096, count, pool, False)
            if cmdline:
                # The same modules with a command line of cmdline bytes each.
                manifest = os.path.join(sub, "bench.manifest")
                lines = open(manifest).read().splitlines()
                lines = [l + " " + "a" * (cmdline - 1) if l.startswith("module ") else l
                         for l in lines]
                path = scenarios.pack(args.bin, lines, sub, "bench")
            open(os.path.join(sub, "path"), "w").write(path)
        return open(os.path.join(sub, "path")).read()

    def tree_point(name, text, cpus=1):
        return lambda: boot(args.bin, image(), trees.write(name, text), cpus)

    def own_list_end(name, xs):
        """The last x whose tree kept its node list in the list's own
        entries, once the boots have run."""
        return lambda: max((x for x in xs if not LIST_IN_ROOM.get(trees.path(f"{name}{x}"))),
                           default=None)

    # The images before the boots, which run side by side.
    for c in (1, 16, 32, 64, 96, 124):
        image(c)
    for b in (1024, 2048, 4096):
        image(8, b)
    base = trees.source(1)
    out = []
    out.append(("modules", "module", [(c, lambda c=c: boot(args.bin, image(c)))
                                      for c in (1, 16, 32, 64, 96, 124)], MODULE_TARGET, None))
    out.append(("module command lines, 8 modules", "byte",
                [(8 * b, lambda b=b: boot(args.bin, image(8, b))) for b in (0, 1024, 2048, 4096)],
                CMDLINE_TARGET, None))
    node_counts = (0, 128, 256, 384, 640, 1024, 1536)
    out.append(("tree nodes added", "node",
                [(n, tree_point(f"nodes{n}", in_root(base, nodes(n)))) for n in node_counts],
                None, own_list_end("nodes", node_counts)))
    prop_counts = (0, 768, 1536, 2304, 3072, 4608)
    out.append(("tree properties added", "property",
                [(n, tree_point(f"props{n}", in_root(base, props(n)))) for n in prop_counts],
                None, own_list_end("props", prop_counts)))
    out.append(("reserved-memory children", "child",
                [(n, tree_point(f"resv{n}", in_root(base, reserved(n))))
                 for n in (0, 1, 16, 64, 128)], None, None))
    out.append(("reserved-memory children, tree past the node list", "child",
                [(n, tree_point(f"resvbig{n}", in_root(base, nodes(1024) + reserved(n))))
                 for n in (0, 1, 16, 64, 128)], None, None))
    out.append(("RAM ranges", "range",
                [(k, lambda k=k: boot(args.bin, image(), qemu_extra=numa_ram(k)))
                 for k in (1, 2, 4, 8, 16, 31)],
                None, None))
    cpu_counts = (1, 8, 64, 128, 256)
    out.append(("CPUs, PSCI", "CPU",
                [(c, tree_point(f"psci{c}", trees.source(c), c)) for c in cpu_counts],
                None, None))
    out.append(("CPUs, spin table", "CPU",
                [(c, tree_point(f"spin{c}", spin_table(trees.source(c)), c)) for c in cpu_counts],
                None, None))
    return out


def report(name, unit, points, target, list_end):
    xs = [x for x, _ in points]
    ys = [y for _, y in points]
    slope = fit(xs, ys, 1)[1]
    quad = fit(xs, ys, 2)[2] if len(xs) > 2 else 0.0
    top = max(xs)
    share = quad * top * top / max(ys[-1] - ys[0], 1) if ys[-1] != ys[0] else 0.0
    steps = [(ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) for i in range(len(xs) - 1)]
    verdicts = []
    print(f"{name} (ticks above the floor):")
    print("  " + "  ".join(f"{x}: {y}" for x, y in points))
    line = (f"  slope {slope:.1f} ticks a {unit}; quadratic term {quad:.4f} a {unit} squared "
            f"({share:+.1%} of the rise at {top})")
    linear = abs(share) <= QUADRATIC_SHARE
    line += "  linear" if linear else "  NOT LINEAR"
    verdicts.append((linear, f"{name}: quadratic share {share:+.1%}"))
    print(line)
    print("  between the points: " + ", ".join(f"{s:.1f}" for s in steps))
    if target is not None:
        ok = slope <= target
        verdicts.append((ok, f"{name}: {slope:.1f} a {unit}, target {target}"))
        print(f"  target at most {target} a {unit}: {'ok' if ok else 'MISS'}")
    if list_end is not None:
        inside = [s for s, x in zip(steps, xs[1:]) if x <= list_end]
        past = [s for s, x in zip(steps, xs) if x >= list_end]
        if inside and past:
            a, b = sum(inside) / len(inside), sum(past) / len(past)
            ok = b <= PAST_LIST_TARGET * max(a, 1)
            verdicts.append((ok, f"{name}: past the list {b:.1f} a {unit}, inside {a:.1f}"))
            print(f"  the list ends after {list_end} added: {a:.1f} a {unit} inside it, "
                  f"{b:.1f} past it ({b / max(a, 1):.2f} x, target at most "
                  f"{PAST_LIST_TARGET:.0f} x): {'ok' if ok else 'MISS'}")
            # The step: how far the first point past the list lies above the
            # last one inside it carried on at the slope past it.
            k = next(i for i, x in enumerate(xs) if x > list_end)
            jump = ys[k] - (ys[k - 1] + b * (xs[k] - xs[k - 1]))
            share = jump / ys[k - 1]
            flat = share <= STEP_SHARE
            verdicts.append((flat, f"{name}: a step of {jump:.0f} ticks where the list ends"))
            print(f"  step where the list ends: {jump:.0f} ticks, {share:.1%} of the cost there "
                  f"(target at most {STEP_SHARE:.0%}): {'ok' if flat else 'MISS'}")
    return verdicts


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)))
    p.add_argument("--only", help="comma-separated words; curves whose name holds one")
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    with tempfile.TemporaryDirectory(prefix="zo-curves-") as work:
        all_curves = curves(args, work)
        if args.only:
            words = args.only.split(",")
            all_curves = [c for c in all_curves if any(w in c[0] for w in words)]
        # Instruction counts do not depend on the machine's load.
        jobs = [(i, x, f) for i, c in enumerate(all_curves) for x, f in c[2]]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
            done = list(ex.map(lambda j: (j[0], j[1], j[2]()), jobs))
        print("The loader's cost against each input, one at a time (data modules of a page")
        print("each, ramfb off; ticks are instructions under -icount, loader less floor):")
        print()
        misses = []
        for i, (name, unit, _, target, list_end) in enumerate(all_curves):
            if callable(list_end):
                list_end = list_end()
            points = [(x, y) for j, x, y in done if j == i]
            for ok, what in report(name, unit, points, target, list_end):
                if not ok:
                    misses.append(what)
            print()
        if not args.only or any(w in "frame buffers" for w in args.only.split(",")):
            pool = os.urandom(MIB)
            images = {}
            for fb in FRAME_BUFFERS:
                sub = os.path.join(work, f"fb{fb}")
                os.mkdir(sub)
                images[fb] = build_image(args.bin, sub, MIB, 1, pool, True, fb)
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
                figures = list(ex.map(lambda fb: boot_fb(args.bin, images[fb], fb), FRAME_BUFFERS))
            print(f"frame buffers, 1 MiB in 1 module: the loader against its floor, which "
                  f"clears the same bytes (target: no ratio below {FLOOR_RATIO_MIN}):")
            for fb, (loader, floor) in zip(FRAME_BUFFERS, figures):
                ok = loader / floor >= FLOOR_RATIO_MIN
                if not ok:
                    misses.append(f"frame buffer {fb}: ratio {loader / floor:.3f}")
                print(f"  {fb:>9}: loader {loader:>10} floor {floor:>10} ratio "
                      f"{loader / floor:.3f}  {'ok' if ok else 'MISS'}")
            print()
        if misses:
            print(f"Curve targets missed ({len(misses)}):")
            for m in misses:
                print(f"  MISS {m}")
        else:
            print("Every curve target met.")


if __name__ == "__main__":
    main()
