#!/bin/sh
# Runs the benchmarks and prints their figures (called by make bench, after
# the board and host builds): the guest matrix under QEMU, the loader's cost
# curves, zo-image build against md5sum and cat, then the phases of the test
# suite in a fresh clone.
#   ZO_BIN   where the board build put the loader and the guests (build/bin)
#   BENCH_TREE     where the benchmarks are built (build/bench)
#   BENCH_QUICK=1  a small guest matrix (1 and 64 MiB, 1 and 124 modules)
#   BENCH_SUITE=0  leaves out the suite's phases (a fresh clone built and
#                  tested on two cores: several minutes)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${ZO_BIN:-$root/build/bin}
tree=${BENCH_TREE:-$root/build/bench}

# Figures come from plain optimised code: a tree of its own, no sanitizers
# (CMakePresets.json's bench).
cmake -S "$root" --preset bench -B "$tree" -DZO_BIN_DIR="$tree/bin" >/dev/null
cmake --build "$tree" --target zo-image >/dev/null

echo "== Guest boot: loader against the floor"
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  python3 "$root/bench/guest_matrix.py" --bin "$bin" --sizes 1,64 --counts 1,124
else
  python3 "$root/bench/guest_matrix.py" --bin "$bin"
fi

echo
echo "== Guest boot: the loader's cost against each input"
python3 "$root/bench/curves.py" --bin "$bin"

echo
echo "== Host: zo-image build"
python3 "$root/bench/zo_image_bench.py" --zo-image "$tree/bin/zo-image" --bin "$bin"

if [ "${BENCH_SUITE:-1}" != 0 ]; then
  echo
  echo "== The test suite's phases"
  python3 "$root/bench/suite_phases.py" --repo "$root"
fi
