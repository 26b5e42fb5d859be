#!/usr/bin/env python3
"""Compares the serial logs two builds' scenario runs wrote (scenarios.py
with ZO_BOOT_LOG_DIR), with the lines that differ from run to run masked:
the loader's build line, U-Boot's read timing and the random GUID of a
partitioned disk. Prints
each difference; the status is 1 when there is one, 2 when a log is
missing on one side.

  compare_boot_logs.py BEFORE_DIR AFTER_DIR
"""

import difflib
import os
import re
import sys

from scenarios import BUILD_LINE

NOISE = [
    (BUILD_LINE, "Build: #N"),
    (re.compile(r"bytes read in \d+ ms( \([0-9.]+ [KMG]iB/s\))?"), "bytes read in N ms"),
    (re.compile(r"GPT,[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"), "GPT,GUID"),
]


def masked(path):
    with open(path, encoding="latin-1") as f:
        text = f.read()
    for pattern, stand_in in NOISE:
        text = pattern.sub(stand_in, text)
    return text.splitlines(keepends=True)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    before, after = argv[1], argv[2]
    names = sorted(set(os.listdir(before)) | set(os.listdir(after)))
    status = 0
    for name in names:
        a, b = os.path.join(before, name), os.path.join(after, name)
        if not (os.path.exists(a) and os.path.exists(b)):
            print(f"{name}: only in {before if os.path.exists(a) else after}")
            status = 2
            continue
        diff = list(difflib.unified_diff(masked(a), masked(b), a, b))
        if diff:
            sys.stdout.writelines(diff)
            status = max(status, 1)
    if status == 0:
        print(f"{len(names)} logs, no differences")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
