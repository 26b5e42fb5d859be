#!/usr/bin/env python3
"""Measures where the firmwares on QEMU's virt board load a boot image and
below how much RAM they do not start one, by booting images with zo-run,
and writes what it saw as the firmware facts that zo-run and zo-image plan
read (tools/zorun/firmware_facts.json). Run it again when QEMU or a
firmware package changes; it takes a few minutes.

  measure_firmware_facts.py [--bin DIR] [--out FILE]

Each boot's image carries "-mem=" for the machine's RAM, so that the loader
runs to the module move whatever it makes of the tree, and the place the
firmware chose is read from the move's first line less that module's
offset in the file (zo-image info --json). The image's end then lies some
bytes below the end of RAM ("top"); where consecutive RAM sizes give the
same top, it holds between them. A firmware may instead put a small image
into a hole low in RAM: there the image's end stays where the hole ends.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20
PAGE = 0x1000
RAM_BASE = None   # the board's, from the facts
FIRMWARE_FAILED = None   # zo-run's status for it, from the facts

# The RAM sizes (MiB) each firmware is booted with, ramfb off and on; the
# smallest lie below where it starts an image at all.
GRID = {
    "edk2": [64, 96, 120, 127, 128, 132, 136, 140, 144, 160, 176, 184, 185, 186, 187, 188, 189, 190,
             191, 192, 200, 224, 256, 384, 512, 1024, 2048, 3071, 3072, 3073, 4095, 4096, 4097,
             6144, 8192],
    "u-boot": [32, 40, 41, 42, 43, 44, 45, 46, 47, 48, 64, 96, 128, 144, 160, 162, 163, 176, 192,
               256, 512, 1024, 2048, 3071, 3072, 3073, 4095, 4096, 4097, 6144, 8192],
}
# RAM sizes at which a file large enough to be read into a place of its
# own is measured, and the file sizes (MiB) bisected for where that starts.
LARGE_RAM = [512, 4096]
LARGE_FILES = (8, 64)


def pages(n):
    return (n + PAGE - 1) & ~(PAGE - 1)


class Machine:
    def __init__(self, bindir, work):
        self.bin, self.work = bindir, work
        self.zo_image = os.path.join(bindir, "zo-image")
        self.zo_run = os.path.join(bindir, "zo-run")

    def image(self, ram_mib, module_bytes=0):
        """An image whose loader takes RAM_MIB of RAM from its command line;
        one module of MODULE_BYTES besides a small one."""
        name = f"m{ram_mib}_{module_bytes}"
        path = os.path.join(self.work, name + ".efi")
        if os.path.exists(path):
            return path
        small = os.path.join(self.work, "small.txt")
        with open(small, "w") as f:
            f.write("measured\n")
        lines = [f"cmdline -mem={ram_mib * MIB:#018x}@{RAM_BASE:#x}",
                 f"kernel {os.path.join(self.bin, 'zo-kernel.elf')}",
                 f"zeltor {os.path.join(self.bin, 'zeltor.elf')}",
                 f"roottask {os.path.join(self.bin, 'roottask.elf')}",
                 f"module {small}"]
        if module_bytes:
            big = os.path.join(self.work, f"big{module_bytes}.bin")
            if not os.path.exists(big):
                with open(big, "wb") as f:
                    f.write(bytes(module_bytes))
            lines.append(f"module {big}")
        manifest = os.path.join(self.work, name + ".manifest")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run([self.zo_image, "build", "--loader", os.path.join(self.bin, "bootstrap.efi"),
                        "--manifest", manifest, "-o", path], check=True)
        return path

    def info(self, image):
        out = subprocess.run([self.zo_image, "info", "--json", image], check=True,
                             stdout=subprocess.PIPE).stdout
        return json.loads(out)

    def boot(self, fw, ram_mib, ramfb, module_bytes=0):
        """(zo-run's status, the load address or None, the file's and the
        memory image's pages, the run's last line)."""
        image = self.image(ram_mib, module_bytes)
        cmd = [self.zo_run, image, "--firmware", fw, "--mem", str(ram_mib), "--timeout", "40"]
        if ramfb:
            cmd.append("--ramfb")
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        log = p.stdout.decode("latin-1")
        info = self.info(image)
        # zo-image build makes the whole unsigned file the memory image.
        file_pages = memory = pages(os.path.getsize(image))
        # The loader names its own region when it lists the used ones
        # before a failure (the guest's own layout may collide with a low
        # place); else the first module's place before the move tells.
        load = None
        m = re.search(r"\[ *([0-9a-f]+), *[0-9a-f]+\] \{ *[0-9a-f]+\} Boot +bootstrap\n", log)
        if m:
            load = int(m.group(1), 16)
        m = m or re.search(r"  moving module (\d+) \{ ([0-9a-f]+)-", log)
        if m and load is None:
            index, first = int(m.group(1)), int(m.group(2), 16)
            load = first - next(x for x in info["modules"] if x["index"] == index)["offset"]
        last = p.stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
        return p.returncode, load, file_pages, memory, last[0]


def ranges_of(points, keys):
    """Consecutive points that agree in KEYS as [first, last] ranges."""
    out = []
    for p in points:
        if out and all(out[-1][k] == p[k] for k in keys):
            out[-1]["ram_last"] = p["ram"]
        else:
            out.append({"ram_first": p["ram"], "ram_last": p["ram"], **{k: p[k] for k in keys}})
    return out


# A module that no hole low in RAM holds: such an image shows the top
# where the firmware puts what does not fit.
BIG_MODULE = 8 * MIB


def measure(machine, fw, log):
    facts = {"refused_at_most": None, "refusal": None, "holes": [], "tops": [],
             "large_file": None}
    for ramfb in (False, True):
        points = []
        for ram in GRID[fw]:
            status, load, file_pages, memory, last = machine.boot(fw, ram, ramfb)
            log(f"{fw} {ram} MiB ramfb={ramfb}: status {status}, load "
                f"{load and hex(load)}, {last}")
            if load is None:
                if status == FIRMWARE_FAILED:
                    # The firmware's own failure; every size below it too.
                    facts["refused_at_most"] = max(facts["refused_at_most"] or 0, ram * MIB)
                    facts["refusal"] = last.removeprefix("zo-run: firmware failure: ")
                    points = []
                continue
            end = load + memory
            points.append({"ram": ram * MIB, "top": RAM_BASE + ram * MIB - end,
                           "end": end - RAM_BASE})
        # Where the end stays put while RAM grows, the image went into a
        # hole; elsewhere it lies its top below the end of RAM. In a hole's
        # range a large image shows where what does not fit goes.
        tops = []
        for r in ranges_of(points, ["end"]):
            if r["ram_first"] == r["ram_last"]:
                tops += [p for p in points if p["ram"] == r["ram_first"]]
                continue
            inside = [p for p in points if r["ram_first"] <= p["ram"] <= r["ram_last"]]
            sized = []
            for p in inside:
                sized.append(dict(p, hole_image_max=hole_size(machine, fw, p["ram"] // MIB, ramfb,
                                                              RAM_BASE + p["end"], log)))
                status, load, file_pages, memory, last = machine.boot(fw, p["ram"] // MIB, ramfb,
                                                                      BIG_MODULE)
                if load is not None:
                    tops.append({"ram": p["ram"], "top": RAM_BASE + p["ram"] - load - memory})
            for h in ranges_of(sized, ["end", "hole_image_max"]):
                facts["holes"].append({"ram_first": h["ram_first"], "ram_last": h["ram_last"],
                                       "ramfb": ramfb, "hole_end": h["end"],
                                       "hole_image_max": h["hole_image_max"]})
        tops.sort(key=lambda p: p["ram"])
        for t in ranges_of(tops, ["top"]):
            facts["tops"].append(dict(t, ramfb=ramfb))
    facts["large_file"] = measure_large(machine, fw, facts, log)
    return facts


def hole_size(machine, fw, ram_mib, ramfb, end, log):
    """The largest memory image that still goes into the hole that ends at
    END: bisected over the size of a module."""
    def fits(module_bytes):
        status, load, file_pages, memory, last = machine.boot(fw, ram_mib, ramfb, module_bytes)
        log(f"{fw} {ram_mib} MiB ramfb={ramfb}: an image of {memory:#x} bytes at "
            f"{load and hex(load)}")
        return load is not None and load + memory == end, memory

    lo, hi = 0, BIG_MODULE // PAGE
    best = fits(0)[1]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        ok, memory = fits(mid * PAGE)
        if ok:
            lo, best = mid, memory
        else:
            hi = mid
    return best


def top_for(facts, ram, ramfb):
    for p in facts["tops"]:
        if p["ramfb"] == ramfb and p["ram_first"] <= ram <= p["ram_last"]:
            return p["top"]
    return None


def measure_large(machine, fw, facts, log):
    """The file size from which the firmware reads the file into a place
    of its own below the image (the image then lies lower by the file's
    pages and EXTRA bytes): bisected between LARGE_FILES, checked at each
    of LARGE_RAM. None when the image never moves."""
    def shift(ram, module_mib):
        status, load, file_pages, memory, last = machine.boot(fw, ram, False, module_mib * MIB)
        top = top_for(facts, ram * MIB, False)
        if load is None or top is None:
            raise SystemExit(f"{fw}: a file of {file_pages:#x} bytes at {ram} MiB: {last}")
        return RAM_BASE + ram * MIB - top - memory - load, file_pages

    lo, hi = LARGE_FILES
    largest = pages(os.path.getsize(machine.image(LARGE_RAM[0], hi * MIB)))
    moved, file_pages = shift(LARGE_RAM[0], hi)
    if moved is None:
        raise SystemExit(f"{fw}: the largest file measured did not load at {LARGE_RAM[0]} MiB")
    if not moved:
        return {"file_from": 0, "file_seen_moved": 0, "extra": 0, "file_max_measured": largest}
    extra = moved - file_pages
    first_big = pages(os.path.getsize(machine.image(LARGE_RAM[0], hi * MIB)))
    while hi - lo > 1:
        mid = (lo + hi) // 2
        moved, file_pages = shift(LARGE_RAM[0], mid)
        log(f"{fw}: a file of {file_pages:#x} bytes moves the image by {moved and hex(moved)}")
        if moved:
            hi, first_big = mid, file_pages
        else:
            lo = mid
    for ram in LARGE_RAM[1:]:
        moved, file_pages = shift(ram, hi)
        if moved != file_pages + extra:
            raise SystemExit(f"{fw}: at {ram} MiB a large file moves the image by "
                             f"{moved and hex(moved)}, at {LARGE_RAM[0]} MiB by "
                             f"{file_pages + extra:#x}")
    largest_small = pages(os.path.getsize(machine.image(LARGE_RAM[0], lo * MIB)))
    return {"file_from": largest_small + PAGE, "file_seen_moved": first_big, "extra": extra,
            "file_max_measured": largest}


def cpus_max(cpu):
    """The most CPUs QEMU starts the board with (its interrupt controller's
    limit), bisected: QEMU is started stopped and asked to quit at once."""
    def starts(n):
        p = subprocess.run(["qemu-system-aarch64", "-M", "virt", "-cpu", cpu, "-smp", str(n),
                            "-nodefaults", "-display", "none", "-S",
                            "-qmp", "stdio"], input=b'{"execute": "qmp_capabilities"}\n'
                           b'{"execute": "quit"}\n', stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        return p.returncode == 0

    lo, hi = 1, 4096
    while hi - lo > 1:
        mid = (lo + hi) // 2
        lo, hi = (mid, hi) if starts(mid) else (lo, mid)
    return lo


def qemu_version():
    p = subprocess.run(["qemu-system-aarch64", "--version"], stdout=subprocess.PIPE)
    return p.stdout.decode().splitlines()[0]


def package_version(name):
    p = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return p.stdout.decode() or "unknown"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bin", default=os.path.join(TOP, "build", "bin"))
    p.add_argument("--out", default=os.path.join(TOP, "tools", "zorun", "firmware_facts.json"))
    a = p.parse_args()
    with open(a.out) as f:
        facts = json.load(f)
    global RAM_BASE, FIRMWARE_FAILED
    RAM_BASE = facts["board"]["ram_base"]
    FIRMWARE_FAILED = facts["statuses"]["firmware"]["status"]
    with tempfile.TemporaryDirectory(prefix="zo-measure-") as work:
        machine = Machine(os.path.abspath(a.bin), work)
        for fw, known in facts["firmwares"].items():
            # The Debian package the firmware comes from, as the record names it.
            package = known["package"].split()[0]
            measured = measure(machine, fw, lambda text: print(text, file=sys.stderr))
            measured["package"] = f"{package} {package_version(package)}"
            facts["firmwares"][fw].update(measured)
    facts["board"]["cpus_max"] = cpus_max(facts["board"]["cpu"])
    facts["measured_with"] = qemu_version()
    with open(a.out + ".new", "w") as f:
        json.dump(facts, f, indent=1)
        f.write("\n")
    os.replace(a.out + ".new", a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
