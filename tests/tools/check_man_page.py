#!/usr/bin/env python3
"""Checks that a tool's manual page and its --help name the same long
options: every option of --help is described in the page, and the page
describes no option the tool does not have. A tool with subcommands (its
usage lines read "TOOL COMMAND ...") must have one ".SS COMMAND" under the
page's COMMANDS section for each, and no other; and for each, "TOOL
COMMAND --help" lists under its usage line the options that usage line
names, no more and no fewer, each of them named in the command's section
of the page, which describes no other.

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


def plain(roff):
    # Option names in roff are written with escaped hyphens ("\-\-mem").
    return roff.replace("\\-", "-").replace("\\fB", "").replace("\\fR", "").replace("\\fI", "")


def described_options(text):
    """The options that the tagged paragraphs' heads describe."""
    described = set()
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".TP") and i + 1 < len(lines):
            described |= set(OPTION.findall(lines[i + 1]))
    return described


def page_options(path):
    with open(path, encoding="utf-8") as f:
        text = plain(f.read())
    return described_options(text), set(OPTION.findall(text))


def command_sections(roff):
    """{command: its ".SS" section's text} of the COMMANDS section."""
    sections, inside, current = {}, False, None
    for line in plain(roff).splitlines():
        if line.startswith(".SH"):
            inside, current = line.split(None, 1)[1:] == ["COMMANDS"], None
        elif inside and line.startswith(".SS"):
            current = line.split(None, 1)[1].strip()
            sections[current] = ""
        elif current:
            sections[current] += line + "\n"
    return sections


def named_by_short_form(text, help_text):
    """The long options that help_text lists with a short form ("-o,
    --output") which text names: either names the option."""
    return {long for short, long in re.findall(r"^\s+(-[a-zA-Z]), (--[a-z][a-z0-9-]*)", help_text,
                                               re.M)
            if re.search(r"(?<![\w-])%s\b" % re.escape(short), text)}


def check_command(checks, page, cmd, command, section):
    """The command's options as its --help lists them."""
    text = help_text(cmd + [command])
    usage, _, rest = text.partition("\n")
    shown, listed = set(OPTION.findall(usage)), set(OPTION.findall(rest))
    shown |= named_by_short_form(usage, rest)
    for o in sorted(shown - listed):
        checks.check(False, f"{command} --help: its usage line names {o}, which it does not list")
    for o in sorted(listed - shown):
        checks.check(False, f"{command} --help lists {o}, which its usage line does not name")
    named = set(OPTION.findall(section))
    for o in sorted(listed):
        checks.check(o in named, f"{command} --help lists {o}, which the section {command} of "
                     f"{page} does not name")
    for o in sorted(described_options(section) - listed):
        checks.check(False, f"the section {command} of {page} describes {o}, which "
                     f"{command} --help does not list")
    return listed


def main():
    page, cmd = sys.argv[1], sys.argv[2:]
    text = help_text(cmd)
    in_help = set(OPTION.findall(text))
    described, mentioned = page_options(page)
    checks = Checks(page)
    with open(page, encoding="utf-8") as f:
        roff = f.read()
    in_page = page_commands(roff)
    commands = help_commands(text)
    for c in sorted(commands):
        checks.check(c in in_page, f"command {c} is in --help but has no section in {page}")
    for c in sorted(in_page):
        checks.check(c in commands, f"{page} has a section for {c}, which --help does not list")
    # The tool's options are its own and its commands'.
    sections = command_sections(roff)
    for c in sorted(commands & in_page):
        in_help |= check_command(checks, page, cmd, c, sections[c])
    for o in sorted(in_help):
        checks.check(o in described, f"{o} is in --help but not described in {page}")
    for o in sorted(mentioned):
        checks.check(o in in_help, f"{page} mentions {o}, which --help does not list")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
