#!/usr/bin/env python3
"""zo-image build on 1 GiB of modules against md5sum plus cat of the same
files (cat writing one output file, as zo-image does). Best of three runs of
each, wall time, page cache warm (a first pass reads every file).

  zo_image_bench.py --zo-image PATH --loader LOADER.efi --bin DIR
"""

import argparse
import os
import subprocess
import tempfile
import time

MIB = 1 << 20
TARGET = 1.0  # zo-image build at most this times md5sum plus cat of the same files


def best_of(runs, fn):
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        d = time.perf_counter() - t
        best = d if best is None or d < best else best
    return best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zo-image", required=True)
    p.add_argument("--bin", required=True)
    p.add_argument("--total-mib", type=int, default=1024)
    p.add_argument("--count", type=int, default=16)
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    with tempfile.TemporaryDirectory(prefix="zo-image-bench-") as work:
        size = args.total_mib * MIB // args.count
        chunk = os.urandom(size)
        files = []
        for i in range(args.count):
            name = os.path.join(work, f"mod{i:02d}.bin")
            with open(name, "wb") as f:
                f.write(chunk[i:] + chunk[:i])
            files.append(name)
        lines = [f"kernel {os.path.join(args.bin, 'zo-kernel.elf')}",
                 f"zeltor {os.path.join(args.bin, 'zeltor.elf')}",
                 f"roottask {os.path.join(args.bin, 'roottask.elf')}"]
        lines += [f"module {f}" for f in files]
        manifest = os.path.join(work, "bench.manifest")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        out = os.path.join(work, "out.efi")
        cat_out = os.path.join(work, "cat.out")
        loader = os.path.join(args.bin, "bootstrap.efi")

        def zo_image():
            subprocess.run([args.zo_image, "build", "--loader", loader, "--manifest", manifest,
                            "-o", out], check=True)

        def md5sum():
            subprocess.run(["md5sum"] + files, check=True, stdout=subprocess.DEVNULL)

        def cat():
            with open(cat_out, "wb") as f:
                subprocess.run(["cat"] + files, check=True, stdout=f)

        md5sum()  # warms the page cache
        t_zo = best_of(3, zo_image)
        t_md5 = best_of(3, md5sum)
        t_cat = best_of(3, cat)
        base = t_md5 + t_cat
        print(f"zo-image build, {args.total_mib} MiB in {args.count} modules (best of 3, wall time):")
        print(f"  zo-image build   {t_zo:8.3f} s")
        print(f"  md5sum           {t_md5:8.3f} s")
        print(f"  cat > file       {t_cat:8.3f} s")
        ratio = t_zo / base
        print(f"  ratio            {ratio:8.3f}  (zo-image / (md5sum + cat); target at most "
              f"{TARGET:.1f})  {'ok' if ratio <= TARGET else 'MISS'}")


if __name__ == "__main__":
    main()
