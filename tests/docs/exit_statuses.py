#!/usr/bin/env python3
"""zo-run's exit statuses as the manual page's EXIT STATUS section and the
README's table give them: the same numbers in the same order as the record
zo-run takes them from (and --help lists), each entry opening with the
record's meaning of its number.

  exit_statuses.py TOP
"""

import os
import re
import sys

TOP = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "docs"))
from doc_examples import roff_text  # noqa: E402
from harness import Checks  # noqa: E402
from zorun.cli import exit_statuses  # noqa: E402


def man_entries(path):
    """(number, text) for each .TP entry of the EXIT STATUS section."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n.SH EXIT STATUS\n", 1)[1].split("\n.SH ", 1)[0]
    out = []
    for entry in section.split(".TP\n")[1:]:
        head, *body = entry.split("\n.PP", 1)[0].split("\n")
        # ".B 2", or ".BR 129 ", " 130 ..." with the separators quoted.
        words = re.findall(r'"([^"]*)"|(\S+)', head.split(None, 1)[1])
        number = "".join(quoted or word for quoted, word in words)
        out.append((number, " ".join(roff_text(line) for line in body if line)))
    return out


def readme_entries(path):
    """(number, text) for each row of the table after "with a status that says how:"."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    table = text.split("with a status that says how:\n", 1)[1].split("\n\n", 1)[0]
    return [(m.group(1), m.group(2).replace("`", ""))
            for m in re.finditer(r"^\| ([0-9, ]+) \| (.*) \|$", table, re.M)]


def main():
    checks = Checks("exit_statuses")
    want = exit_statuses()
    for name, entries in (("docs/man/zo-run.1", man_entries(os.path.join(TOP, "docs/man/zo-run.1"))),
                          ("README.md", readme_entries(os.path.join(TOP, "README.md")))):
        checks.check([n for n, _ in entries] == [n for n, _ in want],
                     f"{name}: statuses {[n for n, _ in entries]}, the record's {[n for n, _ in want]}")
        for (number, text), (_, meaning) in zip(entries, want):
            checks.check(text.lower().startswith(meaning.lower()),
                         f"{name}: status {number} says {text!r}, the record {meaning!r}")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
