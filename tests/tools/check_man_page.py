#!/usr/bin/env python3
"""Checks that a tool's manual page and its --help name the same long
options: every option of --help is described in the page, and the page
describes no option the tool does not have.

  check_man_page.py MAN-PAGE TOOL [ARGS...]     (runs TOOL ARGS... --help)
"""

import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def help_options(cmd):
    p = subprocess.run(cmd + ["--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    if p.returncode != 0 or not p.stdout:
        raise SystemExit(f"FAIL: {' '.join(cmd)} --help: status {p.returncode}, "
                         f"{len(p.stdout)} bytes on standard output")
    return set(OPTION.findall(p.stdout.decode()))


def page_options(path):
    with open(path, encoding="utf-8") as f:
        roff = f.read()
    # Option names in roff are written with escaped hyphens ("\-\-mem").
    text = roff.replace("\\-", "-").replace("\\fB", "").replace("\\fR", "").replace("\\fI", "")
    # Only options that the page describes: the tagged paragraphs' heads.
    described = set()
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".TP") and i + 1 < len(lines):
            described |= set(OPTION.findall(lines[i + 1]))
    return described, set(OPTION.findall(text))


def main():
    page, cmd = sys.argv[1], sys.argv[2:]
    in_help = help_options(cmd)
    described, mentioned = page_options(page)
    errors = [f"{o} is in --help but not described in {page}" for o in sorted(in_help - described)]
    errors += [f"{page} mentions {o}, which --help does not list"
               for o in sorted(mentioned - in_help)]
    for e in errors:
        print(f"FAIL: {e}")
    if not errors:
        print(f"{page}: {len(in_help)} options, each in --help and in the page")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
