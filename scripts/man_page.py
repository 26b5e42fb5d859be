#!/usr/bin/env python3
"""Writes a manual page from a Markdown document, so that the page is made
from the document at build time and never kept as a second copy:

  man_page.py DOCUMENT.md OUT NAME SECTION DESCRIPTION

The document's first heading is the page's title; NAME and DESCRIPTION
make its NAME line. What our documents use is converted: headings
(## a section, ### a subsection), paragraphs, numbered and bulleted lists
with their indented continuation lines, tables (through tbl), fenced code
blocks, `code` and **bold** (both bold), links (their text). Every byte of
the document reaches the page as text: backslashes are escaped, and a
line that would start with a request or a table's cell end ('.', "'",
"T}") starts with a zero-width character.
"""

import re
import sys


def escape(text):
    """Text as roff prints it; hyphens as minus signs, so that options
    copied from the page are the options."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def inline(text):
    """A line of Markdown text with its inline markup as fonts."""
    out, at = [], 0
    # `code`, **bold**, [text](target): the text stays, the target goes.
    for m in re.finditer(r"`([^`]+)`|\*\*([^*]+)\*\*|\[([^\]]+)\]\([^)]*\)", text):
        out.append(escape(text[at:m.start()]))
        if m.group(1) is not None:
            out.append("\\fB" + escape(m.group(1)) + "\\fR")
        elif m.group(2) is not None:
            out.append("\\fB" + inline(m.group(2)) + "\\fR")
        else:
            out.append(inline(m.group(3)))
        at = m.end()
    out.append(escape(text[at:]))
    return "".join(out)


def text_line(line):
    """One output line of text, never taken for a request."""
    return "\\&" + line if line.startswith((".", "'", "T}")) else line


def quoted(text):
    """An argument of a request, in double quotes."""
    return '"' + inline(text).replace('"', '\\(dq') + '"'


def table(rows):
    cells = [[c.strip() for c in re.sub(r"^\||\|$", "", r.strip()).split("|")] for r in rows]
    head, body = cells[0], cells[2:]
    width = len(head)
    rows = [(row + [""] * width)[:width] for row in [head] + body]
    # Columns of long texts are filled to fit the page; short ones keep
    # their width.
    wide = ["x" if max(len(r[k]) for r in rows) > 30 else "" for k in range(width)]
    out = [".TS", "allbox tab(\t);", " ".join("lb" + w for w in wide),
           " ".join("l" + w for w in wide) + "."]
    for row in rows:
        out.append("\t".join("T{\n" + text_line(inline(c)) + "\nT}" for c in row))
    # tbl leaves no space below the table: the next paragraph gets its own.
    out += [".TE", ".sp"]
    return out


def convert(markdown, name, section, description):
    lines = markdown.split("\n")
    title = next((l[2:].strip() for l in lines if l.startswith("# ")), name)
    out = ['\'\\" t', f".TH {name.upper()} {section} \"\" \"Zo Bootstrapper\" {quoted(title)}",
           ".SH NAME", f"{escape(name)} \\- {escape(description)}"]
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            out += [".PP", ".RS", ".nf"] + [text_line(escape(l)) for l in lines[i + 1:j]]
            out += [".fi", ".RE"]
            i = j + 1
            continue
        if line.startswith("# "):
            i += 1
            continue
        m = re.match(r"(#{2,})\s+(.*)", line)
        if m:
            out.append((".SH " if len(m.group(1)) == 2 else ".SS ") + quoted(m.group(2)))
            i += 1
            continue
        if line.startswith("|"):
            j = i
            while j < len(lines) and lines[j].startswith("|"):
                j += 1
            out += table(lines[i:j])
            i = j
            continue
        if not line.strip():
            i += 1
            continue
        # A list item and its indented continuation, or a paragraph.
        item = re.match(r"(\d+\.|[-*])\s+(.*)", line)
        para = [item.group(2) if item else line]
        j = i + 1
        while (j < len(lines) and lines[j].strip() and not lines[j].startswith(("```", "#", "|"))
               and not re.match(r"\s{0,1}(\d+\.|[-*])\s", lines[j])):
            para.append(lines[j].strip())
            j += 1
        if item:
            mark = item.group(1) if item.group(1)[0].isdigit() else "\\(bu"
            out.append(f".IP {mark} 4")
        else:
            out.append(".PP")
        out.append(text_line(inline(" ".join(para))))
        i = j
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 6:
        print("usage: man_page.py DOCUMENT.md OUT NAME SECTION DESCRIPTION", file=sys.stderr)
        return 1
    source, target, name, section, description = argv[1:]
    with open(source, encoding="utf-8") as f:
        page = convert(f.read(), name, section, description)
    with open(target, "w", encoding="utf-8") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
