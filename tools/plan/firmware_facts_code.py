#!/usr/bin/env python3
"""Writes the firmware facts that zo-run reads from firmware_facts.json as
the C++ tables zo-image's plan reads, so that both go by one record.

  firmware_facts_code.py FACTS.json OUT.h
"""

import json
import re
import sys


def text(s):
    # JSON's escapes of ASCII text are C's.
    s = json.dumps(s, ensure_ascii=True)
    if "\\u" in s:
        raise SystemExit(f"firmware facts: not plain ASCII: {s}")
    return s


def count(v):
    """A whole number as C++ writes it; the record holds nothing else there."""
    if not isinstance(v, int) or isinstance(v, bool) or v < 0:
        raise SystemExit(f"firmware facts: not a number: {v!r}")
    return str(v)


def number(v):
    return f"{int(count(v)):#x}ull"


def identifier(name):
    """A firmware's name as part of a C++ name."""
    if not re.fullmatch(r"[a-z][a-z0-9-]*", name):
        raise SystemExit(f"firmware facts: not a firmware name: {name!r}")
    return name.replace("-", "_")


def main():
    src, out = sys.argv[1:3]
    with open(src) as f:
        facts = json.load(f)
    board, statuses = facts["board"], facts["statuses"]
    lines = ["// Written by tools/plan/firmware_facts_code.py from firmware_facts.json.",
             "#pragma once", "", '#include "firmware_facts.h"', "", "namespace Facts_data {", ""]
    lines += [f"constexpr uint64_t ram_base = {number(board['ram_base'])};",
              f"constexpr unsigned phys_bits = {count(board['phys_bits'])};",
              f"constexpr unsigned cpus_max = {count(board['cpus_max'])};", ""]
    lines += ["constexpr Zo_run_statuses statuses{"]
    lines += [f"  {count(statuses[k]['status'])}," for k in ("off", "usage", "failure_path", "timeout", "qemu",
                                              "reset", "firmware", "refused", "kernel_failed",
                                              "pcr_mismatch")]
    lines += ["};", ""]
    names = []
    for name, fw in facts["firmwares"].items():
        ident = identifier(name)
        names.append((name, ident, fw))
        lines.append(f"constexpr Firmware_hole {ident}_holes[] = {{")
        for h in fw["holes"]:
            lines.append(f"  {{{number(h['ram_first'])}, {number(h['ram_last'])}, "
                         f"{'true' if h['ramfb'] else 'false'}, {number(h['hole_end'])}, "
                         f"{number(h['hole_image_max'])}}},")
        lines += ["};", "", f"constexpr Firmware_top {ident}_tops[] = {{"]
        for t in fw["tops"]:
            lines.append(f"  {{{number(t['ram_first'])}, {number(t['ram_last'])}, "
                         f"{'true' if t['ramfb'] else 'false'}, {number(t['top'])}}},")
        lines += ["};", ""]
    lines.append("constexpr Firmware_facts firmwares[] = {")
    for name, ident, fw in names:
        large = fw.get("large_file") or {}
        lines.append(f"  {{{text(name)}, {text(fw['title'])}, {number(fw['refused_at_most'] or 0)}, "
                     f"{text(fw['refusal'] or '')}, {ident}_holes, {len(fw['holes'])}, "
                     f"{ident}_tops, {len(fw['tops'])}, "
                     f"{number(large.get('file_from', 0))}, {number(large.get('extra', 0))}, "
                     f"{number(large.get('file_max_measured', 0))}}},")
    lines += ["};", "", "} // namespace Facts_data", ""]
    with open(out + ".new", "w") as f:
        f.write("\n".join(lines))
    import os
    os.replace(out + ".new", out)


if __name__ == "__main__":
    main()
