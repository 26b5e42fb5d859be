#!/bin/sh
# Runs fuzz targets for FUZZ_SECONDS each (default 60) on their seeds and
# prints, per target, the executions, the coverage libFuzzer reports
# (cov: edges, ft: features) and the crashes. Exits non-zero when any
# target crashed, leaked, timed out or did not run.
#   fuzz/run.sh BUILD_DIR [TARGET...]
set -u
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [TARGET...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
shift
seconds=${FUZZ_SECONDS:-60}
fuzz_dir=$build/fuzz
if [ $# -eq 0 ]; then
  set -- $(cd "$fuzz_dir" && ls *_fuzz 2>/dev/null)
fi
if [ $# -eq 0 ]; then
  echo "no fuzz targets in $fuzz_dir" >&2
  exit 2
fi

status=0
summary=""
for t in "$@"; do
  bin=$fuzz_dir/$t
  seeds=$fuzz_dir/seeds/$t
  corpus=$fuzz_dir/corpus/$t
  crashes=$fuzz_dir/crashes/$t
  log=$fuzz_dir/logs/$t.log
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  if [ ! -x "$bin" ] || [ ! -d "$seeds" ]; then
    echo "$t: not built (no $bin or no $seeds)" >&2
    status=1
    summary="$summary$(printf '%-16s %12s %8s %8s %8s' "$t" - - - 'NOT BUILT')\n"
    continue
  fi
  # New inputs go to the target's own corpus; the generated seeds are read
  # only. A single input running past 10 s counts as a hang.
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "$seeds" >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | grep 'cov:' | tail -n 1)
  cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
  found=$(ls "$crashes" | wc -l)
  result=ok
  if [ $rc -ne 0 ] || [ "$found" -ne 0 ]; then
    result="CRASH"
    status=1
    echo "== $t failed (exit $rc); log $log, artifacts in $crashes" >&2
    grep -E 'ERROR:|SUMMARY:|runtime error|==[0-9]+==' "$log" | head -n 20 >&2
  fi
  summary="$summary$(printf '%-16s %12s %8s %8s %8s' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result ($found)")\n"
done

printf '%-16s %12s %8s %8s %8s\n' target executions cov ft 'result (crash files)'
printf "$summary"
exit $status
