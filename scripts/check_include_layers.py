#!/usr/bin/env python3
"""Checks that the loader's and the tools' includes and link edges point down.

The loader's folders are its layers: every file below server/src lies in
the folder of its layer (server/src/LAYER/..., or server/src/ARCH-*/LAYER/...
for what the machine decides), and the layers' order, lowest first, is
ZO_LAYERS in server/CMakeLists.txt, which also makes the folders the
include roots. The tools' files belong to the layers of TOOL_LAYERS (where
several patterns match, the longest decides), above the loader's. A file
may include files of its own layer or of a lower one. A module is a header
and its source together (memory/region.h and memory/region.cc); no module
may reach itself again through includes. A file that lies in no layer is
an error too, so that a new file gets a place.

The build shows the layers: server/CMakeLists.txt keeps one source list per
layer, ZO_<LAYER>_SOURCES (ZO_<LAYER>_<PART>_SOURCES for a part that a
library of its own needs), and every source below server/src must be in a
list of its own layer. A library or executable of the CMake files takes the
highest layer of its sources (the tests, fuzzers and benchmarks lie above
everything); each target_link_libraries edge must point to the same layer
or a lower one, and the link edges form no circle.

  check_include_layers.py [ROOT]    check ROOT (default: the repo)
  check_include_layers.py --self-test
"""

import fnmatch
import os
import re
import sys
import tempfile

# The host tools, over the loader's code: what all of them share (checked
# input files, JSON, suggestions), zo-image's boot-image writer and reader,
# its core (manifest, files, checks), the plan (the machine's options, the
# firmware facts, the loader's code run on the host), the commands, plan and
# machine among them. Patterns are matched against the path below the
# repository.
TOOL_LAYERS = [
    ("tool common", ["tools/common/*"]),
    ("image tool format", ["tools/zo-image/area_writer.*", "tools/zo-image/area_reader.*"]),
    ("image tool core", ["tools/zo-image/*"]),
    ("plan", ["tools/plan/*"]),
    ("image tool commands", ["tools/zo-image/*_command.cc", "tools/zo-image/zo_image.cc",
                             "tools/zo-image/command.h"]),
]
LOADER_CMAKE = "server/CMakeLists.txt"


def loader_layers(root):
    """The loader's layer folders, lowest first: ZO_LAYERS of its CMake file."""
    try:
        with open(os.path.join(root, LOADER_CMAKE), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
    except OSError:
        return []
    m = re.search(r"\bset\s*\(\s*ZO_LAYERS\s+([^()]*)\)", text)
    return m.group(1).split() if m else []


# The layers of the tree being checked: the loader's folders, then the
# tools' (set by problems()).
LAYERS = []


def set_layers(root):
    global TESTS
    LAYERS[:] = [(folder.replace("_", " "), None) for folder in loader_layers(root)] + TOOL_LAYERS
    TESTS = len(LAYERS)


# Where the test, fuzz and benchmark targets sit: above every layer.
TESTS = 0
TEST_DIRS = ("tests", "fuzz", "bench")

SOURCE_SUFFIXES = (".h", ".cc", ".c", ".S")
BUILT_SUFFIXES = (".cc", ".c", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


# Headers the loader must not reach, with the files that may include them:
# the pointer-taking byte helpers are for code that builds or inspects
# images in its own buffers.
HOST_ONLY = {"format/lib/raw_bytes.h": ["ARCH-host/*", "tools/*"]}


def layer_of(path):
    """A loader file's layer is its folder's (below server/src, or below
    server/src/ARCH-*); a tool's, the longest pattern's that matches."""
    parts = path.split("/")
    if not path.startswith("tools/"):
        folder = parts[1] if parts[0].startswith("ARCH-") and len(parts) > 2 else parts[0]
        for index, (name, patterns) in enumerate(LAYERS):
            if patterns is None and len(parts) > 1 and name == folder.replace("_", " "):
                return index
        return None
    best, best_len = None, -1
    for index, (_, patterns) in enumerate(LAYERS):
        for p in patterns or []:
            if fnmatch.fnmatchcase(path, p) and len(p) > best_len:
                best, best_len = index, len(p)
    return best


def layer_name(index):
    return "tests" if index == TESTS else LAYERS[index][0]


def list_name(index):
    """The source list of a layer in server/CMakeLists.txt."""
    return "ZO_" + LAYERS[index][0].upper().replace(" ", "_") + "_SOURCES"


def walk(top, prefix=""):
    """Source files below top: {path below top (with prefix): full path}."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(dirpath, name)
                out[prefix + os.path.relpath(full, top).replace(os.sep, "/")] = full
    return out


def read_tree(root):
    """{path: [included paths]} for server/src (paths below it) and tools/
    (paths below the repository), in a stable order. A loader include is
    found below server/src or below a layer's folder; a tool's include next
    to it first, then in tools/common, then as a loader include."""
    src = os.path.join(root, "server", "src")
    found = walk(src)
    found.update(walk(os.path.join(root, "tools"), "tools/"))
    roots = [""] + [folder + "/" for folder in loader_layers(root)]

    def loader_include(i):
        for r in roots:
            if r + i in found:
                return r + i
        return i

    files = {}
    for rel, full in found.items():
        with open(full, encoding="utf-8", errors="replace") as f:
            includes = INCLUDE.findall(f.read())
        if rel.startswith("tools/"):
            here = rel.rsplit("/", 1)[0] + "/"
            includes = [here + i if here + i in found
                        else "tools/common/" + i if "tools/common/" + i in found
                        else loader_include(i) for i in includes]
        else:
            includes = [loader_include(i) for i in includes]
        files[rel] = includes
    return files


def module_of(path):
    return os.path.splitext(path)[0]


def circles(edges):
    """The groups of nodes that reach themselves (Tarjan's components)."""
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


def include_circles(files):
    edges = {}
    for path, includes in files.items():
        m = module_of(path)
        edges.setdefault(m, set())
        for inc in includes:
            if inc in files and module_of(inc) != m:
                edges[m].add(module_of(inc))
    return circles(edges)


# A small reader for the CMake files: commands and their words, comments
# dropped, ${v} (the plain variants' suffix) removed from target names.
COMMAND = re.compile(r"\b(set|list|add_library|add_executable|target_sources|"
                     r"target_link_libraries)\s*\(([^()]*)\)", re.S)


def cmake_commands(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    for m in COMMAND.finditer(text):
        yield m.group(1), m.group(2).split()


def cmake_files(root):
    out = []
    for top in ["server", "tools"] + list(TEST_DIRS):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            if "CMakeLists.txt" in filenames:
                out.append(os.path.join(dirpath, "CMakeLists.txt"))
    return out


def expand(word, lists, cmake_dir, root):
    """The source paths a word of a source list names (as read_tree names
    them), or [] for a keyword, a library or what the reader cannot tell."""
    m = re.fullmatch(r"\$\{(ZO_\w+_SOURCES)\}", word)
    if m:
        return [p for _, paths in lists.get(m.group(1), []) for p in paths]
    if word.startswith("${SRC}/"):
        rel = word[len("${SRC}/"):]
        if "${ZO_ARCH}" in rel:
            return [rel.replace("${ZO_ARCH}", a) for a in ("arm64", "host")
                    if os.path.exists(os.path.join(root, "server", "src",
                                                   rel.replace("${ZO_ARCH}", a)))]
        return [rel]
    if "$" in word or word.startswith(("-", "/")):
        return []
    if word.endswith(BUILT_SUFFIXES):
        here = os.path.relpath(os.path.join(cmake_dir, word), root).replace(os.sep, "/")
        return [here]
    return []


def source_lists(root):
    """{list name: [(command, [paths])]}: each set() and list(APPEND) of a
    ZO_*_SOURCES list in server/CMakeLists.txt, with the paths it names."""
    lists = {}
    path = os.path.join(root, LOADER_CMAKE)
    if not os.path.exists(path):
        return lists
    for cmd, words in cmake_commands(path):
        if cmd == "set" and words and re.fullmatch(r"ZO_\w+_SOURCES", words[0]):
            name, items = words[0], words[1:]
        elif cmd == "list" and len(words) > 1 and words[0] == "APPEND" \
                and re.fullmatch(r"ZO_\w+_SOURCES", words[1]):
            name, items = words[1], words[2:]
        else:
            continue
        paths = []
        for w in items:
            paths += expand(w, lists, os.path.dirname(path), root)
        lists.setdefault(name, []).append((cmd, paths))
    return lists


def layer_of_list(name):
    """The layer a list is named after (the longest layer name that the list
    name starts with), or None."""
    best, best_len = None, -1
    for index in range(len(LAYERS)):
        stem = list_name(index)[:-len("_SOURCES")]
        if (name == stem + "_SOURCES" or name.startswith(stem + "_")) and len(stem) > best_len:
            best, best_len = index, len(stem)
    return best


def list_problems(root, files):
    lists = source_lists(root)
    if not lists:
        return [f"{LOADER_CMAKE}: no ZO_<LAYER>_SOURCES lists"]
    out = []
    listed = {}
    for name, entries in lists.items():
        layer = layer_of_list(name)
        if layer is None:
            out.append(f"{LOADER_CMAKE}: {name} is named after no layer (ZO_<LAYER>_SOURCES or"
                       " ZO_<LAYER>_<PART>_SOURCES, with a layer of ZO_LAYERS)")
            continue
        for _, paths in entries:
            for p in paths:
                listed.setdefault(p, set()).add(layer)
                lp = layer_of(p)
                if p not in files:
                    out.append(f"{LOADER_CMAKE}: {name} names server/src/{p}, which does not exist")
                elif lp is not None and lp != layer:
                    out.append(f"{LOADER_CMAKE}: {name} names server/src/{p}, a file of the"
                               f" {layer_name(lp)} layer: move it to {list_name(lp)}")
    for p in files:
        if p.startswith("tools/") or not p.endswith(BUILT_SUFFIXES) or p in listed:
            continue
        lp = layer_of(p)
        if lp is not None:
            out.append(f"server/src/{p}: in no source list: add it to {list_name(lp)} in"
                       f" {LOADER_CMAKE} (the {layer_name(lp)} layer)")
    return out


def link_problems(root):
    """Upward and circular target_link_libraries edges between our targets."""
    lists = source_lists(root)
    sources, links = {}, []
    for path in cmake_files(root):
        cmake_dir = os.path.dirname(path)
        rel_file = os.path.relpath(path, root).replace(os.sep, "/")
        in_tests = rel_file.split("/")[0] in TEST_DIRS
        for cmd, words in cmake_commands(path):
            if not words:
                continue
            target = words[0].replace("${v}", "")
            if "$" in target:
                continue
            if cmd in ("add_library", "add_executable", "target_sources"):
                entry = sources.setdefault(target, {"layers": set(), "file": rel_file})
                if in_tests:
                    entry["layers"].add(TESTS)
                for w in words[1:]:
                    for p in expand(w, lists, cmake_dir, root):
                        lp = layer_of(p)
                        if lp is not None:
                            entry["layers"].add(lp)
            elif cmd == "target_link_libraries":
                for w in words[1:]:
                    links.append((rel_file, target, w.replace("${v}", "")))
    level = {t: max(e["layers"]) for t, e in sources.items() if e["layers"]}
    out, edges = [], {}
    for rel_file, a, b in links:
        if a not in level or b not in level or a == b:
            continue
        edges.setdefault(a, set()).add(b)
        if level[b] > level[a]:
            out.append(f"{rel_file}: {a} ({layer_name(level[a])}) links {b}"
                       f" ({layer_name(level[b])}), a higher layer")
    for group in circles(edges):
        out.append("link circle: " + " -> ".join(group))
    return out


def problems(root):
    set_layers(root)
    files = read_tree(root)
    out = []
    for path in files:
        if layer_of(path) is None:
            if path.startswith("tools/"):
                out.append(f"{path}: in no layer (add it to TOOL_LAYERS in"
                           f" {os.path.basename(__file__)})")
            else:
                out.append(f"server/src/{path}: in no layer (move it into the folder of its"
                           f" layer, one of ZO_LAYERS in {LOADER_CMAKE})")
    for path, includes in files.items():
        lp = layer_of(path)
        for inc in includes:
            if inc not in files:
                continue  # system, library or generated header
            li = layer_of(inc)
            if lp is not None and li is not None and li > lp:
                out.append(f"{path} ({LAYERS[lp][0]}) includes {inc} ({LAYERS[li][0]}),"
                           " a higher layer")
    for path, includes in files.items():
        for inc in includes:
            allowed = HOST_ONLY.get(inc)
            if allowed is not None and not any(fnmatch.fnmatchcase(path, p) for p in allowed):
                out.append(f"{path} includes {inc}, which is for host code only"
                           f" ({', '.join(allowed)}, tests, fuzzers)")
    for group in include_circles(files):
        out.append("include circle: " + " -> ".join(group))
    out += list_problems(root, files)
    out += link_problems(root)
    return out


def self_test():
    """The check on small trees: one sound, one with each kind of fault."""
    def cmake(*lines):
        return {"server/CMakeLists.txt": "\n".join(
            ("set(ZO_LAYERS format machine failure_path memory platform_interface subsystems"
             " boot_sequence platform)",) + lines)}

    memory_list = cmake("set(ZO_MEMORY_SOURCES ${SRC}/memory/m.cc)")
    dt_lists = cmake("set(ZO_SUBSYSTEMS_SOURCES ${SRC}/subsystems/dt/a.cc)",
                     "list(APPEND ZO_SUBSYSTEMS_SOURCES ${SRC}/subsystems/dt/b.cc)")
    two_libs = ["set(ZO_MEMORY_SOURCES ${SRC}/memory/m.cc)",
                "set(ZO_SUBSYSTEMS_SOURCES ${SRC}/subsystems/dt/a.cc)",
                "add_library(zo_low${v} STATIC ${ZO_MEMORY_SOURCES})",
                "add_library(zo_high${v} STATIC ${ZO_SUBSYSTEMS_SOURCES})"]
    two_files = {"server/src/memory/m.cc": "", "server/src/subsystems/dt/a.cc": ""}
    cases = [
        ("sound", {"server/src/format/lib/a.h": "", "server/src/memory/m.h": '#include "lib/a.h"',
                   "server/src/memory/m.cc": '#include "memory/m.h"\n#include "panic.h"',
                   "server/src/failure_path/panic.h": "",
                   "tools/plan/p.cc": '#include "p.h"\n#include "dt/a.h"',
                   "tools/plan/p.h": "", "server/src/subsystems/dt/a.h": "",
                   "server/src/ARCH-host/machine/h.h": '#include "lib/a.h"',
                   **memory_list}, []),
        ("upward include", {"server/src/memory/m.h": '#include "startup.h"',
                            "server/src/boot_sequence/startup.h": "",
                            **cmake("set(ZO_MEMORY_SOURCES)")},
         ["memory/m.h (memory) includes boot_sequence/startup.h (boot sequence), a higher layer"]),
        ("upward include from an arch folder",
         {"server/src/ARCH-arm64/machine/c.h": '#include "dt/a.h"',
          "server/src/subsystems/dt/a.h": "", **cmake("set(ZO_MEMORY_SOURCES)")},
         ["ARCH-arm64/machine/c.h (machine) includes subsystems/dt/a.h (subsystems)"]),
        ("circle through a source",
         {"server/src/subsystems/dt/a.h": "",
          "server/src/subsystems/dt/a.cc": '#include "dt/b.h"',
          "server/src/subsystems/dt/b.h": "",
          "server/src/subsystems/dt/b.cc": '#include "dt/a.h"', **dt_lists},
         ["include circle: subsystems/dt/a -> subsystems/dt/b"]),
        ("file in no layer", {"server/src/stray.h": "", "server/src/misc/x.h": "",
                              **memory_list, "server/src/memory/m.cc": ""},
         ["server/src/stray.h: in no layer", "server/src/misc/x.h: in no layer"]),
        ("tool core includes a command's header",
         {"tools/zo-image/core.cc": '#include "command.h"', "tools/zo-image/command.h": "",
          **memory_list, "server/src/memory/m.cc": ""},
         ["tools/zo-image/core.cc (image tool core) includes tools/zo-image/command.h"
          " (image tool commands), a higher layer"]),
        ("source in no list", {"server/src/subsystems/dt/x.cc": "", "server/src/memory/m.cc": "",
                               **memory_list},
         ["server/src/subsystems/dt/x.cc: in no source list: add it to ZO_SUBSYSTEMS_SOURCES"]),
        ("source in another layer's list",
         {"server/src/subsystems/dt/a.cc": "",
          **cmake("set(ZO_MEMORY_SOURCES ${SRC}/subsystems/dt/a.cc)")},
         ["ZO_MEMORY_SOURCES names server/src/subsystems/dt/a.cc, a file of the subsystems"
          " layer: move it to ZO_SUBSYSTEMS_SOURCES"]),
        ("list named after no layer",
         {"server/src/subsystems/dt/a.cc": "",
          **cmake("set(ZO_MISC_SOURCES ${SRC}/subsystems/dt/a.cc)")},
         ["ZO_MISC_SOURCES is named after no layer",
          "server/src/subsystems/dt/a.cc: in no source list"]),
        ("upward link", {**two_files, **cmake(*two_libs, "target_link_libraries(zo_low${v}"
                                                          " PUBLIC zo_high${v})")},
         ["server/CMakeLists.txt: zo_low (memory) links zo_high (subsystems), a higher layer"]),
        ("link circle", {**two_files, **cmake(*two_libs,
                                             "add_library(zo_peer STATIC ${ZO_SUBSYSTEMS_SOURCES})",
                                             "target_link_libraries(zo_high PUBLIC zo_peer)",
                                             "target_link_libraries(zo_peer PUBLIC zo_high)")},
         ["link circle: zo_high -> zo_peer"]),
        ("loader code takes the host's raw byte helpers",
         {"server/src/format/lib/raw_bytes.h": "",
          "server/src/memory/m.cc": '#include "lib/raw_bytes.h"',
          "server/src/ARCH-host/machine/fake_fw_cfg.h": '#include "lib/raw_bytes.h"',
          **memory_list},
         ["memory/m.cc includes format/lib/raw_bytes.h, which is for host code only"]),
        ("loader library links a test library",
         {**two_files, "tests/support/t.cc": "",
          "tests/CMakeLists.txt": "add_library(zo_test_x STATIC support/t.cc)",
          **cmake(*two_libs, "target_link_libraries(zo_low PRIVATE zo_test_x)")},
         ["zo_low (memory) links zo_test_x (tests), a higher layer"]),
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
    found = problems(root)
    for p in found:
        print(p)
    print(f"{len(found)} layering problem(s)" if found else "includes point down, no circle")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
