#!/usr/bin/env python3
"""Where the time of `make test` goes: its phases in a fresh clone, on two cores.

Clones the repository's HEAD into a temporary folder and runs the steps of
`make test` there one after the other, each under `taskset` on two cores
with two jobs: the board build, the host build, then the CTest run one
label at a time (and whatever carries none of them). Prints each phase's
wall time next to the suite's target for the whole run. The dependencies
are taken as installed; the arm64 libfdt the installer unpacks is copied
from this tree's build/deps rather than fetched again.

  suite_phases.py [--repo DIR] [--cores 0,1] [--target-seconds 180]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

LABELS = ["unit", "tools", "fuzz", "qemu"]


def timed(what, cmd, cwd, env, log):
    start = time.monotonic()
    with open(log, "ab") as out:
        out.write(f"\n== {what}: {' '.join(cmd)}\n".encode())
        out.flush()
        r = subprocess.run(cmd, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT)
    return time.monotonic() - start, r.returncode


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    p = argparse.ArgumentParser()
    p.add_argument("--repo", default=root)
    p.add_argument("--cores", default="0,1")
    p.add_argument("--target-seconds", type=float, default=180)
    args = p.parse_args()
    jobs = len(args.cores.split(","))
    pin = ["taskset", "-c", args.cores]

    work = tempfile.mkdtemp(prefix="zo-suite-")
    keep = False  # a failed phase leaves its clone and log behind
    try:
        clone = os.path.join(work, "zo")
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", args.repo, clone], check=True)
        head = subprocess.run(["git", "-C", clone, "rev-parse", "--short", "HEAD"],
                              stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        env = dict(os.environ)
        deps = os.path.join(args.repo, "build", "deps")
        if os.path.isdir(deps):
            shutil.copytree(deps, os.path.join(clone, "build", "deps"), symlinks=True)
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = str(jobs)
        log = os.path.join(work, "suite.log")
        host = os.path.join(clone, "build", "host")

        phases = [("target build", pin + ["make", "-s", "target", f"JOBS={jobs}"]),
                  ("host build", pin + ["make", "-s", "host", f"JOBS={jobs}"])]
        for label in LABELS:
            phases.append((f"ctest -L {label}",
                           pin + ["ctest", "--test-dir", host, "-L", f"^{label}$", "-j", str(jobs)]))
        phases.append(("ctest, no label",
                       pin + ["ctest", "--test-dir", host, "-LE", "^(" + "|".join(LABELS) + ")$",
                              "-j", str(jobs), "--no-tests=ignore"]))

        print(f"The suite's phases in a fresh clone of {head}, cores {args.cores}, "
              f"{jobs} jobs (wall seconds; the machine's other load counts too)")
        head_line = f"{'phase':<18} {'seconds':>8} {'share':>6}  status"
        print(head_line)
        print("-" * len(head_line))
        results, failed = [], []
        for what, cmd in phases:
            secs, rc = timed(what, cmd, clone, env, log)
            results.append((what, secs, rc))
            if rc != 0:
                failed.append(what)
        total = sum(s for _, s, _ in results)
        for what, secs, rc in results:
            print(f"{what:<18} {secs:>8.1f} {100 * secs / total:>5.1f}%  "
                  f"{'passed' if rc == 0 else f'FAILED ({rc})'}")
        print("-" * len(head_line))
        ok = total <= args.target_seconds and not failed
        print(f"{'total':<18} {total:>8.1f}         target <= {args.target_seconds:.0f} s  "
              f"{'ok' if ok else 'MISS'}")
        if total > args.target_seconds:
            print(f"  MISS the suite takes {total:.0f} s, {total - args.target_seconds:.0f} s "
                  f"over its target")
        for what in failed:
            print(f"  MISS {what} failed (its output: {log}, kept)")
        keep = bool(failed)
        return 1 if failed else 0
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
