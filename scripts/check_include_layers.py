#!/usr/bin/env python3
"""Checks that the loader's includes point down and form no circle.

Every file below server/src belongs to one layer of LAYERS (lowest first);
a file may include files of its own layer or of a lower one. A module is a
header and its source together (memory/region.h and memory/region.cc); no
module may reach itself again through includes. A file that matches no
layer is an error too, so that a new file gets a place.

  check_include_layers.py [ROOT]    check ROOT/server/src (default: the repo)
  check_include_layers.py --self-test
"""

import fnmatch
import os
import re
import sys
import tempfile

# Lowest first. Patterns are matched against the path below server/src.
LAYERS = [
    ("format", ["lib/*", "boot_image/*", "ARCH-*/copy_stream.cc", "qemu_virt/virt_board.h",
                "option_reader.*"]),
    ("machine", ["arch.h", "ARCH-*/cpu.cc", "ARCH-host/host_state.h", "loader_image.h",
                 "ARCH-host/loader_image.cc", "runtime/loader_image.cc", "uart/*",
                 "console.*", "ARCH-host/console_stream.cc", "runtime/console_stream.cc",
                 "runtime/static_init.*", "runtime/tls.*", "runtime/memory_routines.cc",
                 "ARCH-arm64/safe_ground*", "ARCH-arm64/exception_vectors.S",
                 "ARCH-host/guest_ram.*", "ARCH-host/fake_fw_cfg.*"]),
    ("failure path", ["panic.*", "machine_reset.*", "ARCH-arm64/psci.cc", "runtime/cxx_support.cc",
                      "runtime/libc_glue.cc", "ARCH-arm64/exception_report.cc"]),
    ("memory", ["memory/*"]),
    ("platform interface", ["boot_platform.h", "boot_platform.cc"]),
    ("subsystems", ["loader_options.*", "boot_timing.*", "dt/*", "qemu/*", "boot_modules/*",
                    "elf/*", "kernel_pages/*"]),
    ("boot sequence", ["startup.*", "boot_platform_defaults.cc"]),
    ("platform", ["ARCH-arm64/platform_*", "qemu_virt/platform_*", "efi/*"]),
]

SOURCE_SUFFIXES = (".h", ".cc", ".c", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    for index, (_, patterns) in enumerate(LAYERS):
        if any(fnmatch.fnmatchcase(path, p) for p in patterns):
            return index
    return None


def read_tree(src):
    """{path below src: [included paths below src]}, in a stable order."""
    files = {}
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as f:
                files[rel] = INCLUDE.findall(f.read())
    return files


def module_of(path):
    return os.path.splitext(path)[0]


def circles(files):
    """The module groups that reach themselves (Tarjan's components)."""
    edges = {}
    for path, includes in files.items():
        m = module_of(path)
        edges.setdefault(m, set())
        for inc in includes:
            if inc in files and module_of(inc) != m:
                edges[m].add(module_of(inc))
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return sorted(found)


def problems(src):
    files = read_tree(src)
    out = []
    for path in files:
        if layer_of(path) is None:
            out.append(f"{path}: in no layer (add it to LAYERS in {os.path.basename(__file__)})")
    for path, includes in files.items():
        lp = layer_of(path)
        for inc in includes:
            if inc not in files:
                continue  # system, library or generated header
            li = layer_of(inc)
            if lp is not None and li is not None and li > lp:
                out.append(f"{path} ({LAYERS[lp][0]}) includes {inc} ({LAYERS[li][0]}),"
                           " a higher layer")
    for group in circles(files):
        out.append("include circle: " + " -> ".join(group))
    return out


def self_test():
    """The check on small trees: one sound, one with each kind of fault."""
    cases = [
        ("sound", {"lib/a.h": "", "memory/m.h": '#include "lib/a.h"',
                   "memory/m.cc": '#include "memory/m.h"\n#include "panic.h"', "panic.h": ""},
         []),
        ("upward include", {"memory/m.h": '#include "startup.h"', "startup.h": ""},
         ["higher layer"]),
        ("circle through a source", {"dt/a.h": "", "dt/a.cc": '#include "dt/b.h"',
                                     "dt/b.h": "", "dt/b.cc": '#include "dt/a.h"'},
         ["include circle: dt/a -> dt/b"]),
        ("file in no layer", {"stray.h": ""}, ["stray.h: in no layer"]),
    ]
    failed = 0
    for name, tree, expected in cases:
        with tempfile.TemporaryDirectory() as d:
            for path, text in tree.items():
                os.makedirs(os.path.dirname(os.path.join(d, path)), exist_ok=True)
                with open(os.path.join(d, path), "w") as f:
                    f.write(text + "\n")
            got = problems(d)
        ok = len(got) == len(expected) and all(
            any(e in g for g in got) for e in expected)
        if not ok:
            failed += 1
            print(f"self-test {name}: expected {expected}, got {got}")
    print("self-test:", "failed" if failed else "passed")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "server", "src")
    found = problems(src)
    for p in found:
        print(p)
    print(f"{len(found)} layering problem(s)" if found else "includes point down, no circle")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
