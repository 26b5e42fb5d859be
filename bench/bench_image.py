"""The benchmarks' boot image: "-bench" on the loader's command line,
"bench" on the stand-in kernel's, and count data modules of total bytes
together, cut from pool; packed as the boot scenarios pack theirs."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "qemu"))
import scenarios  # noqa: E402


def build_image(bindir, work, total, count, pool, ramfb, fb="1280x720"):
    """ramfb: the kernel checks a frame buffer of fb (WIDTHxHEIGHT)."""
    kargs = f"bench fb={fb}" if ramfb else "bench"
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
