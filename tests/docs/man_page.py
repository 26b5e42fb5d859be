#!/usr/bin/env python3
"""The manual pages made from Markdown (scripts/man_page.py), read back as
man shows them: every byte of a document reaches the page as text, never
as a request (a line that starts with '.' or "'", a backslash, a table's
cell end), and the markup our documents use comes out as text; then the
built boot-protocol page holds every section of the document as it is now.

  man_page.py TOP BUILT-PAGE
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from harness import Checks  # noqa: E402

checks = Checks("man_page")

# Markdown, and the lines (blanks squeezed) that the rendered page shows.
CASES = [
    (".sy touch RAN\nand on", [".sy touch RAN and on"]),
    (".so /etc/passwd\n", [".so /etc/passwd"]),
    ("'br or not\n", ["'br or not"]),
    ("back\\fBslash \\n[x] \\\\ end\n", ["back\\fBslash \\n[x] \\\\ end"]),
    ("options `-modaddr` and **-wait**, [a link](../x.md)\n",
     ["options -modaddr and -wait, a link"]),
    ("`code that runs\nover a line`\n", ["code that runs over a line"]),
    ("## A section \"quoted\"\n\ntext\n", ["A section \"quoted\"", "text"]),
    ("### A sub-section\n", ["A sub-section"]),
    ("```\n.TH X 1\n'ig\n\\fItext\n```\n", [".TH X 1", "'ig", "\\fItext"]),
    ("1. first\n   continued\n2. second\n", ["1. first continued", "2. second"]),
    ("- one\n- two\n", ["• one", "• two"]),
    ("| a | b |\n|---|---|\n| T} | .TE |\n| \\x | 'c |\n", ["a", "b", "T}", ".TE", "\\x", "'c"]),
]


def render(page, width=200):
    p = subprocess.run(["groff", "-k", "-man", "-t", "-Tutf8", "-P-cbou", "-rLL=%dn" % width,
                        "-ww", page], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    warnings = [w for w in p.stderr.decode().splitlines()
                if "adjust line" not in w and "break line" not in w]
    return p.returncode, p.stdout.decode(), warnings


def shown(text):
    """The page's text lines, table rules and borders gone, blanks squeezed."""
    out = []
    for line in text.splitlines():
        for cell in re.split(r"[│┃|]", line):
            cell = re.sub(r"\s+", " ", cell).strip()
            if cell and not re.fullmatch(r"[─┌┐└┘├┤┬┴┼━+-]+", cell):
                out.append(cell)
    return out


def main(top, built):
    script = os.path.join(top, "scripts", "man_page.py")
    with tempfile.TemporaryDirectory(prefix="zo-man-page-") as work:
        for markdown, want in CASES:
            source = os.path.join(work, "doc.md")
            page = os.path.join(work, "doc.7")
            with open(source, "w", encoding="utf-8") as f:
                f.write("# A title\n\n" + markdown)
            p = subprocess.run([sys.executable, script, source, page, "doc", "7", "a document"],
                               cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            if not checks.check(p.returncode == 0, f"{markdown!r}: status {p.returncode}: "
                                f"{p.stderr.decode()}"):
                continue
            status, text, warnings = render(page)
            lines = shown(text)
            body = lines[lines.index("NAME") + 2:-1] if "NAME" in lines else lines
            checks.check(status == 0 and not warnings and body == want,
                         f"{markdown!r}: shown as {body}, not {want} ({warnings})")

    # The page built from the document: its title, and each of the
    # document's sections as a section of the page.
    status, text, warnings = render(built)
    lines = shown(text)
    checks.check(status == 0 and not warnings, f"{built}: status {status}, {warnings}")
    checks.check(lines[:1] == ["ZO-BOOT-PROTOCOL(7) The boot protocol ZO-BOOT-PROTOCOL(7)"],
                 f"{built} starts {lines[:1]}")
    with open(os.path.join(top, "docs", "boot-protocol.md"), encoding="utf-8") as f:
        headings = [re.sub(r"[`*]", "", h) for h in re.findall(r"^##+ (.*)$", f.read(), re.M)]
    missing = [h for h in headings if h not in lines]
    checks.check(headings and not missing, f"{built} lacks the sections {missing}")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main(*(os.path.abspath(a) for a in sys.argv[1:3])))
