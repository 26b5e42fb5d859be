#!/usr/bin/env python3
"""Checks that a tool's manual page and its --help name the same long
options: every option of --help is described in the page, and the page
describes no option the tool does not have. A tool with subcommands (its
usage lines read "TOOL COMMAND ...") must have one ".SS COMMAND" under the
page's COMMANDS section for each, and no other.

  check_man_page.py MAN-PAGE TOOL [ARGS...]     (runs TOOL ARGS... --help)
"""

import re
import subprocess
import sys

from harness import Checks

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def help_text(cmd):
    p = subprocess.run(cmd + ["--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    if p.returncode != 0 or not p.stdout:
        raise SystemExit(f"FAIL: {' '.join(cmd)} --help: status {p.returncode}, "
                         f"{len(p.stdout)} bytes on standard output")
    return p.stdout.decode()


def help_commands(text):
    """The subcommands of usage lines "usage: TOOL COMMAND ..." and the
    lines below them; empty for a tool without subcommands."""
    commands = set()
    for line in text.splitlines():
        m = re.match(r"(?:usage:)?\s+(\S+) ([a-z][a-z-]*)\b", line)
        if m and (line.startswith("usage:") or commands):
            commands.add(m.group(2))
        elif commands:
            break
    return commands


def page_commands(roff):
    """The ".SS" headings of the page's COMMANDS section."""
    commands, inside = set(), False
    for line in roff.splitlines():
        if line.startswith(".SH"):
            inside = line.split(None, 1)[1:] == ["COMMANDS"]
        elif inside and line.startswith(".SS"):
            commands.add(line.split(None, 1)[1].strip())
    return commands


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
    text = help_text(cmd)
    in_help = set(OPTION.findall(text))
    described, mentioned = page_options(page)
    checks = Checks(page)
    for o in sorted(in_help):
        checks.check(o in described, f"{o} is in --help but not described in {page}")
    for o in sorted(mentioned):
        checks.check(o in in_help, f"{page} mentions {o}, which --help does not list")
    with open(page, encoding="utf-8") as f:
        in_page = page_commands(f.read())
    commands = help_commands(text)
    for c in sorted(commands):
        checks.check(c in in_page, f"command {c} is in --help but has no section in {page}")
    for c in sorted(in_page):
        checks.check(c in commands, f"{page} has a section for {c}, which --help does not list")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
