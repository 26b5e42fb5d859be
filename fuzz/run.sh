#!/bin/sh
# Runs fuzz targets on their generated seeds and on the inputs kept in
# fuzz/regressions/TARGET, and prints, per target, the executions, the
# coverage libFuzzer reports (cov: edges, ft: features), the crashes and the
# time-outs. Exits non-zero when any target crashed, leaked, timed out or
# did not run.
#
#   fuzz/run.sh BUILD_DIR [TARGET...]
#
# Two modes:
#   FUZZ_RUNS=N     (make test) replays every seed and regression input, then
#                   mutates from the fixed seed FUZZ_SEED (default 1) until N
#                   inputs ran in all. Nothing is kept but the inputs that
#                   failed (in BUILD_DIR/fuzz/crashes/TARGET): the same
#                   commit gives the same runs every time.
#   FUZZ_SECONDS=S  (make fuzz, the default with 60 s) explores for S
#                   seconds per target from a random start; new inputs go to
#                   BUILD_DIR/fuzz/corpus/TARGET, crash inputs to
#                   BUILD_DIR/fuzz/crashes/TARGET (copy those that show a
#                   fault to fuzz/regressions/TARGET once it is fixed).
#                   FUZZ_JOBS=N runs N targets at once (default 1).
set -u
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [TARGET...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
shift
here=$(cd "$(dirname "$0")" && pwd)
runs=${FUZZ_RUNS:-}
seconds=${FUZZ_SECONDS:-60}
fuzz_seed=${FUZZ_SEED:-1}
jobs=${FUZZ_JOBS:-1}
fuzz_dir=$build/fuzz
if [ $# -eq 0 ]; then
  set -- $(cd "$fuzz_dir" && ls *_fuzz 2>/dev/null)
fi
if [ $# -eq 0 ]; then
  echo "no fuzz targets in $fuzz_dir" >&2
  exit 2
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zo-fuzz.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT

# Runs target $1 and writes its summary line to $tmp/$1.line and its exit
# status to $tmp/$1.status.
run_one() {
  t=$1
  bin=$fuzz_dir/$t
  seeds=$fuzz_dir/seeds/$t
  regressions=$here/regressions/$t
  if [ ! -x "$bin" ] || [ ! -d "$seeds" ]; then
    echo "$t: not built (no $bin or no $seeds)" >&2
    printf '%-16s %12s %8s %8s %8s %8s  %s\n' "$t" - - - - - 'NOT BUILT' >"$tmp/$t.line"
    echo 1 >"$tmp/$t.status"
    return
  fi
  launch=
  if [ -n "$runs" ]; then
    # libFuzzer writes new inputs into the first folder it is given: a
    # scratch one, so that seeds and regressions stay as they are. It runs
    # in a scratch folder that links to the target, its seeds and its
    # regressions, and is given only paths relative to it: libFuzzer copies
    # its arguments and the inputs' paths to the heap, and paths of the
    # same length in every checkout leave every later allocation where it
    # was.
    run_dir=$tmp/$t.run
    mkdir -p "$run_dir"
    ln -s "$bin" "$run_dir/fuzzer"
    ln -s "$seeds" "$run_dir/seeds"
    dirs=seeds
    if [ -d "$regressions" ]; then
      ln -s "$regressions" "$run_dir/regressions"
      dirs="$dirs regressions"
    fi
    bin=./fuzzer
    corpus=corpus
    crashes=crashes
    log=$fuzz_dir/logs/$t.replay.log
    # The fixed seed alone does not fix the runs: heap addresses reach the
    # code under test (and so the coverage that steers the mutations), and
    # libFuzzer's timers (the per-input alarm, the memory watcher, the
    # corpus reload, and the allocator purge, once a second without a
    # memory limit, which hands later allocations other addresses) shift
    # the allocations. So no timers, and no address-space randomisation
    # where the system allows; a hang ends in the test's own time-out
    # instead.
    mode="-runs=$runs -seed=$fuzz_seed -timeout=0 -rss_limit_mb=0 -reload=0"
    mode="$mode -purge_allocator_interval=-1"
    if setarch "$(uname -m)" -R true 2>/dev/null; then
      launch="setarch $(uname -m) -R"
    fi
  else
    run_dir=.
    dirs=$seeds
    [ -d "$regressions" ] && dirs="$dirs $regressions"
    corpus=$fuzz_dir/corpus/$t
    crashes=$fuzz_dir/crashes/$t
    log=$fuzz_dir/logs/$t.log
    # A single input running past 10 s counts as a hang.
    mode="-max_total_time=$seconds -timeout=10 -rss_limit_mb=4096"
  fi
  cd "$run_dir" || exit 2
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  # shellcheck disable=SC2086
  $launch "$bin" $mode -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" $dirs >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | grep 'cov:' | tail -n 1)
  cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
  found=$(ls "$crashes" | grep -cv '^timeout-')
  hangs=$(ls "$crashes" | grep -c '^timeout-')
  result=ok
  status=0
  if [ $rc -ne 0 ] || [ "$found" -ne 0 ] || [ "$hangs" -ne 0 ]; then
    result=FAILED
    status=1
    if [ -n "$runs" ]; then
      # The scratch folder goes at the end: the inputs that failed are kept
      # where make fuzz keeps its own.
      mkdir -p "$fuzz_dir/crashes/$t"
      cp "$crashes"/* "$fuzz_dir/crashes/$t/" 2>/dev/null
      crashes=$fuzz_dir/crashes/$t
    fi
    {
      echo "== $t failed (exit $rc); log $log, artifacts in $crashes"
      grep -E 'ERROR:|SUMMARY:|runtime error|==[0-9]+==|oracle:' "$log" | head -n 20
    } >&2
  fi
  printf '%-16s %12s %8s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "$found" "$hangs" "$result" >"$tmp/$t.line"
  echo $status >"$tmp/$t.status"
}

active=0
for t in "$@"; do
  run_one "$t" &
  active=$((active + 1))
  if [ "$active" -ge "$jobs" ]; then
    wait
    active=0
  fi
done
wait

status=0
printf '%-16s %12s %8s %8s %8s %8s  %s\n' target executions cov ft crashes timeouts result
for t in "$@"; do
  cat "$tmp/$t.line"
  [ "$(cat "$tmp/$t.status")" = 0 ] || status=1
done
exit $status
