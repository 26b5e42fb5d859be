#!/bin/sh
# Runs the benchmarks and prints their figures (called by make bench, after
# the board and host builds): the guest matrix under QEMU, then the host
# copy benchmarks, then zo-image build against md5sum and cat.
#   ZO_BIN   where the board build put the loader and the guests (build/bin)
#   BENCH_TREE     where the benchmarks are built (build/bench)
#   BENCH_QUICK=1  a small guest matrix (1 and 64 MiB, 1 and 124 modules)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${ZO_BIN:-$root/build/bin}
tree=${BENCH_TREE:-$root/build/bench}

# Figures come from plain optimised code: a tree of its own, no sanitizers.
cmake -S "$root" -B "$tree" -G Ninja -DZO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release \
  -DZO_BIN_DIR="$tree/bin" >/dev/null
cmake --build "$tree" --target copy_bench zo-image >/dev/null

echo "== Guest boot: loader against the floor"
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  python3 "$root/bench/guest_matrix.py" --bin "$bin" --sizes 1,64 --counts 1,124
else
  python3 "$root/bench/guest_matrix.py" --bin "$bin"
fi

echo
echo "== Host: the loader's copies against the C library (same run, same buffers)"
"$tree/bench/copy_bench" --benchmark_min_time=0.3 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$tree/copy_bench.json"
python3 - "$tree/copy_bench.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
med = {r["run_name"]: r["bytes_per_second"] for r in runs if r.get("aggregate_name") == "median"}
TARGET = 0.9
print(f"{'size':>10} {'path':>5} {'loader GB/s':>12} {'libc GB/s':>10} {'ratio':>6} {'target':>11}")
misses = []
for name in sorted(med, key=lambda n: (n.split("/")[0], int(n.split("/")[2]))):
    op, who, size = name.split("/")
    if who != "loader":
        continue
    lib = med[f"{op}/libc/{size}"]
    ratio = med[name] / lib
    mark = "ok" if ratio >= TARGET else "MISS"
    if ratio < TARGET:
        misses.append(f"{op} at {int(size) >> 10} KiB: {ratio:.2f}")
    print(f"{int(size) >> 10:>7} KiB {op:>5} {med[name] / 1e9:>12.2f} {lib / 1e9:>10.2f} "
          f"{ratio:>6.2f} {'>=' + str(TARGET):>6} {mark:>4}")
print(f"(medians of 5 in one run; ratio = loader / libc, target at least {TARGET})")
if misses:
    print(f"Targets missed ({len(misses)}): " + "; ".join(misses))
else:
    print("Every copy target met.")
PY

echo
echo "== Host: zo-image build"
python3 "$root/bench/zo_image_bench.py" --zo-image "$tree/bin/zo-image" --bin "$bin"
