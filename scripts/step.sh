#!/bin/sh
# Runs one step of a longer job with its output in a log file: prints one
# line for the step, with the seconds it took, and on failure the log's
# last lines.
#   scripts/step.sh LOG WHAT COMMAND [ARGS...]
# A step that fails ends with the command's status.
set -u
log=$1 what=$2
shift 2
mkdir -p "$(dirname "$log")"
printf '%s ...' "$what"
printf '\n== %s\n$ %s\n' "$what" "$*" >>"$log"
start=$(date +%s)
status=0
"$@" >>"$log" 2>&1 </dev/null || status=$?
seconds=$(($(date +%s) - start))
if [ $status -eq 0 ]; then
  printf ' done (%d s)\n' "$seconds"
  exit 0
fi
printf ' failed (status %d); the end of %s:\n' "$status" "$log"
tail -n 25 "$log"
exit $status
