#!/usr/bin/env python3
"""Runs the examples of the README, docs/ and the manual pages and holds
them to what they show.

The documents mark their examples by the fence's info string:

  ```console      a transcript: "$ COMMAND" lines (a trailing backslash
                  continues one), each followed by the output it shows; a
                  line "..." (indented or not) stands for any number of lines. The command
                  runs and its output (standard output, then standard
                  error) must match, after masking what varies between
                  builds and runs (MASKS).
                  The source tree's path in what the programs print (debug
                  information names it) is shown as SRC.
  ```sh           commands that must succeed (the block runs as one bash
                  script with -e); what they print is not compared, but
                  every file they name as an output (OUTPUT_OPTIONS) must
                  be there afterwards, and not empty.
  ```manifest     a manifest: zo-image build packs it (written to
                  example.manifest in the scratch folder) with the board
                  build's loader and must succeed without a warning.
  ```synopsis     usage lines: each names a tool (and its command) and
                  must name every long option the tool's --help lists for
                  it, and no other.
  ```sh firmware-menu
                  commands whose last one boots into the firmware's menu
                  (zo-run --interactive --firmware-wait): the others run as
                  a sh block, the last on a terminal, where the numbered
                  list that follows the block in the document is walked as
                  the path through the menu (tests/docs/firmware_menu.py;
                  each item an entry, or "entry: choice", with what stands
                  in parentheses left out); then the run is ended with
                  Ctrl-C, as the document says to.

In a manual page, the lines between .nf and .fi of the EXAMPLES section
are commands that must succeed, as a sh block.

Each document's examples run in order in a scratch folder of their own,
with the repository's folders linked in, build/bin the tools' folder (also
first on PATH), build/host the host tree beside it, and the fixtures: build/demo from
scripts/demo-image.sh, boot.efi and boot.manifest (the demo's modules,
for a kernel that expects no display), signed.efi (boot.efi signed with
the test key that the Secure Boot firmware has enrolled), keys
without a pass phrase (db.key, db.crt) and with one (my.key, my.pem,
my.pass), and the files data/hello and data/config.txt. Blocks whose info string also carries "setup" are the set-up
commands of the README, which the suite itself is (make test) or which
build into the checkout (make demo); blocks marked "interactive" need a
person at the terminal. Neither is run here; the run names each.

  doc_examples.py TOP BIN [--update] [DOCUMENT...]

--update rewrites each transcript's output from the run: the lines a
transcript shows are replaced by the lines of the real output they match
(masked), "..." lines stay; a transcript without "..." takes the whole
output. That is how the sample outputs are written.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qemu"))
from check_man_page import OPTION, named_by_short_form  # noqa: E402
from harness import Checks  # noqa: E402
from scenarios import BUILD_LINE  # noqa: E402
import firmware_menu  # noqa: E402

DOCUMENTS = ["README.md", "docs/*.md", "docs/man/*.1", "examples/hello-kernel/README.md",
             "guests/README.md", "HACKING.md"]

# What legitimately differs between builds and runs, masked on both sides.
MASKS = [
    (BUILD_LINE, "Build: <build>"),
    # Addresses and sizes that follow the image's and the loader's sizes.
    (re.compile(r"\b(?:0x)?[0-9a-f]{6,16}\b"), "<hex>"),
    (re.compile(r"\b\d+(?:\.\d+)? (?:bytes|KiB|MiB)\b"), "<size>"),
    (re.compile(r"\|[-#. ]{64}\|"), "|<bar>|"),
    (re.compile(r"/tmp/[^\s'\"]+"), "<tmp>"),
    (re.compile(r"\b\d+\.\d+ s\b"), "<seconds>"),
    (re.compile(r"[0-9a-f]{32,64}"), "<digest>"),
    # Source lines move as the sources change.
    (re.compile(r"(\.(?:c|cc|h|S)):\d+"), r"\1:<line>"),
    (re.compile(r"\+0x[0-9a-f]+\b"), "+<offset>"),
]
ELLIPSIS = "..."
# The tools' options that name a file the command writes.
OUTPUT_OPTIONS = ("-o", "--screenshot", "--serial-log", "--svg", "--dump-dtb")
SNAKEOIL = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil"


def mask(line):
    for pattern, repl in MASKS:
        line = pattern.sub(repl, line)
    return line.rstrip()


def documents(top, names):
    import glob
    out = []
    for pattern in names or DOCUMENTS:
        found = sorted(glob.glob(os.path.join(top, pattern)))
        out += [os.path.relpath(f, top) for f in found]
    return out


class Block:
    def __init__(self, kind, tags, first_line, lines, text_range):
        self.kind = kind
        self.tags = tags
        self.first_line = first_line  # 1-based line of the block's first content line
        self.lines = lines
        self.text_range = text_range  # (start, end) indices of the content in the file's lines


def markdown_blocks(text):
    lines = text.split("\n")
    blocks, i = [], 0
    while i < len(lines):
        m = re.match(r"^```(\S*)\s*(.*)$", lines[i])
        if not m:
            i += 1
            continue
        kind, tags = m.group(1), m.group(2).split()
        j = i + 1
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        blocks.append(Block(kind, tags, i + 2, lines[i + 1:j], (i + 1, j)))
        i = j + 1
    return blocks


def roff_text(line):
    """A line of roff as the reader sees it (the escapes the pages use)."""
    line = line.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")
    return re.sub(r"\\f[BIRP]", "", line)


def roff_blocks(text):
    lines = text.split("\n")
    blocks, section, i = [], None, 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        elif line.startswith(".nf") and section == "EXAMPLES":
            j = i + 1
            while j < len(lines) and not lines[j].startswith(".fi"):
                j += 1
            blocks.append(Block("sh", [], i + 2, [roff_text(x) for x in lines[i + 1:j]], None))
            i = j
        i += 1
    return blocks


def logical_lines(lines):
    """Lines joined where a backslash ends one."""
    out, cur = [], ""
    for line in lines:
        if line.endswith("\\"):
            cur += line[:-1] + " "
        else:
            out.append(cur + line)
            cur = ""
    if cur:
        out.append(cur)
    return out


def transcript(lines):
    """[(command, its lines as written, [expected line, ...]), ...] of a
    console block."""
    steps, cmd_lines, expected = [], None, []
    for line in lines:
        continued = cmd_lines is not None and not expected and cmd_lines[-1].endswith("\\")
        if line.startswith("$ ") or continued:
            if line.startswith("$ ") and cmd_lines is not None:
                steps.append((cmd_lines, expected))
                cmd_lines, expected = None, []
            if cmd_lines is None:
                cmd_lines = [line]
            else:
                cmd_lines.append(line)
        elif cmd_lines is not None:
            expected.append(line)
    if cmd_lines is not None:
        steps.append((cmd_lines, expected))
    return [(" ".join(logical_lines([c[2:] if c.startswith("$ ") and k == 0 else c
                                     for k, c in enumerate(written)])), written, exp)
            for written, exp in steps]


def match(expected, actual):
    """Whether actual matches expected (masked, "..." for any lines); on a
    match, the real lines that the shown ones stand for, else None."""
    exp = [ELLIPSIS if e.strip() == ELLIPSIS else mask(e) for e in expected]
    act = [mask(a) for a in actual]
    memo = {}

    def go(i, j):
        key = (i, j)
        if key in memo:
            return memo[key]
        if i == len(exp):
            r = [] if j == len(act) else None
        elif exp[i] == ELLIPSIS:
            r = None
            for k in range(j, len(act) + 1):
                rest = go(i + 1, k)
                if rest is not None:
                    r = [expected[i]] + rest
                    break
        elif j < len(act) and exp[i] == act[j]:
            rest = go(i + 1, j + 1)
            r = None if rest is None else [actual[j]] + rest
        else:
            r = None
        memo[key] = r
        return r

    sys.setrecursionlimit(max(10000, 4 * (len(exp) + len(act))))
    return go(0, 0)


def first_difference(expected, actual):
    exp = [e for e in expected if e.strip() != ELLIPSIS]
    masked = [mask(a) for a in actual]
    for e in exp:
        if mask(e) not in masked:
            return f"shown line not in the output: {e!r}"
    return "the shown lines are there, but not in this order or with other lines between"


class Fixture:
    """The scratch folder every document's examples start from."""

    def __init__(self, top, bin_dir):
        self.top, self.bin = top, bin_dir
        self.base = tempfile.mkdtemp(prefix="zo-doc-examples-")
        demo = os.path.join(self.base, "build", "demo")
        subprocess.run([os.path.join(top, "scripts", "demo-image.sh"), bin_dir, demo],
                       check=True, stdout=subprocess.DEVNULL)
        for f in ("demo.cfg", "readme.txt", "blob.bin"):
            shutil.copy(os.path.join(demo, f), self.base)
        # boot.efi: the demo's modules for a kernel that expects no display,
        # so that it boots with and without --ramfb.
        with open(os.path.join(demo, "demo.manifest"), encoding="utf-8") as f:
            manifest = f.read().replace(" fb=1024x768", "")
        with open(os.path.join(self.base, "boot.manifest"), "w", encoding="utf-8") as f:
            f.write(manifest)
        subprocess.run([os.path.join(bin_dir, "zo-image"), "build", "--loader",
                        os.path.join(bin_dir, "bootstrap.efi"), "--manifest", "boot.manifest",
                        "-o", "boot.efi"], cwd=self.base, check=True)
        # signed.efi: boot.efi signed with the firmware's enrolled test key.
        with open(os.path.join(self.base, "snakeoil.pass"), "w") as f:
            f.write("snakeoil\n")
        subprocess.run([os.path.join(bin_dir, "zo-image"), "sign", "boot.efi", "-o", "signed.efi",
                        "--key", SNAKEOIL + ".key", "--cert", SNAKEOIL + ".pem",
                        "--pass-file", "snakeoil.pass"], cwd=self.base, check=True)
        os.mkdir(os.path.join(self.base, "data"))
        for name in ("hello", "config.txt"):
            with open(os.path.join(self.base, "data", name), "w") as f:
                f.write(f"the file {name} of the documents' examples\n")
        for key, cert, pass_file in (("db.key", "db.crt", None), ("my.key", "my.pem", "my.pass")):
            args = ["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-sha256",
                    "-days", "3650", "-subj", "/CN=My Zo image signing key/",
                    "-keyout", key, "-out", cert]
            if pass_file:
                with open(os.path.join(self.base, pass_file), "w") as f:
                    f.write("a passphrase of your own\n")
                args += ["-passout", "file:" + pass_file]
            else:
                args += ["-nodes"]
            subprocess.run(args, cwd=self.base, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def scratch(self):
        work = tempfile.mkdtemp(prefix="zo-doc-")
        shutil.copytree(self.base, work, dirs_exist_ok=True, symlinks=True)
        os.symlink(self.bin, os.path.join(work, "build", "bin"))
        # The host tree beside the tools' folder, for the examples that ask
        # CTest what it holds.
        # CTest writes its logs below the tree's Testing folder: the scratch
        # gets a folder whose entries link to the tree's, and a Testing
        # folder of its own, so that a run being tested keeps its logs.
        host = os.path.join(os.path.dirname(self.bin), "host")
        if os.path.isdir(host):
            mine = os.path.join(work, "build", "host")
            os.mkdir(mine)
            for name in os.listdir(host):
                if name != "Testing":
                    os.symlink(os.path.join(host, name), os.path.join(mine, name))
        # The examples build in their own folders: those are copies.
        shutil.copytree(os.path.join(self.top, "examples"), os.path.join(work, "examples"),
                        ignore=shutil.ignore_patterns("build"))
        for name in sorted(os.listdir(self.top)):
            if name in ("build", ".git") or os.path.exists(os.path.join(work, name)):
                continue
            os.symlink(os.path.join(self.top, name), os.path.join(work, name))
        return work

    def env(self, work):
        env = dict(os.environ)
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        env["HOME"] = work
        env["ZO_SOURCE_TREE"] = self.top
        env["LC_ALL"] = "C.UTF-8"
        # As a reader runs them: not inside the make that runs the suite.
        for name in ("SOURCE_DATE_EPOCH", "MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKEOVERRIDES"):
            env.pop(name, None)
        return env

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)


def named_outputs(lines):
    """The files that the commands in lines name as their outputs (not
    standard output, "-")."""
    out = []
    for line in logical_lines(lines):
        try:
            words = shlex.split(line, comments=True)
        except ValueError:
            continue
        for word, value in zip(words, words[1:] + [""]):
            option, eq, given = word.partition("=")
            if eq and option in OUTPUT_OPTIONS:
                word, value = option, given
            if word in OUTPUT_OPTIONS and value not in ("", "-"):
                out.append(value)
    return out


def run(command, work, env, timeout=300):
    p = subprocess.run(["bash", "-c", command], cwd=work, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
    # The tree the programs were built from, as debug information names it.
    out = out.replace(env["ZO_SOURCE_TREE"] + "/", "SRC/")
    lines = out.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return p.returncode, lines




def synopsis_check(checks, where, block, work, env):
    """Every tool (and command) a synopsis names: the long options of all
    its lines together against its --help."""
    shown, text = {}, {}
    for line in logical_lines(block.lines):
        words = line.split()
        if not words:
            continue
        command = [words[0]]
        # A tool with commands: its first word after the name.
        if len(words) > 1 and re.fullmatch(r"[a-z][a-z-]*", words[1]):
            command.append(words[1])
        shown.setdefault(" ".join(command), set()).update(OPTION.findall(line))
        text[" ".join(command)] = text.get(" ".join(command), "") + line + "\n"
    for command, options in shown.items():
        status, out = run(command + " --help", work, env, 60)
        if not checks.check(status == 0, f"{where}: {command} --help: status {status}"):
            continue
        # A tool's own --help lists its commands' usage lines too: only
        # the lines that name no command count for the tool itself.
        tool = os.path.basename(command.split()[0])
        if " " not in command:
            out = [x for x in out if not re.match(r"(usage:)?\s*%s [a-z]" % re.escape(tool), x)]
            # ... and describes them before its own options.
            if "Options:" in out:
                out = out[out.index("Options:"):]
        help_options = set(OPTION.findall("\n".join(out)))
        options = options | named_by_short_form(text[command], "\n".join(out))
        missing, extra = help_options - options, options - help_options
        checks.check(not missing and not extra,
                     f"{where}: synopsis of {command}: "
                     f"missing {sorted(missing)}, not in --help {sorted(extra)}")


def menu_path(file_lines, block):
    """The numbered list that first follows a block in its document, as
    steps through the firmware's menu."""
    steps = []
    for line in file_lines[block.text_range[1] + 1:]:
        m = re.match(r"\d+\. (.*)", line)
        if m:
            steps.append(re.sub(r"\s*\(.*\)$", "", m.group(1)).replace("`", "").strip())
        elif steps or line.startswith("```"):
            break
    return steps


def firmware_menu_block(checks, where, block, file_lines, work, env):
    steps = menu_path(file_lines, block)
    if not checks.check(steps, f"{where}: no numbered list of menu entries follows the block"):
        return
    *before, command = logical_lines(block.lines)
    status, out = run("set -e\n" + "\n".join(before) + "\n", work, env)
    if not checks.check(status == 0, f"{where}: the commands before the menu exit {status}:\n  "
                        + "\n  ".join(out[-15:])):
        return
    fw = firmware_menu.Firmware(["bash", "-c", command], cwd=work, env=env)
    try:
        fw.enter_menu()
        fw.walk(steps)
    except firmware_menu.MenuError as e:
        checks.check(False, f"{where}: {e}")
    finally:
        status = fw.stop()
    checks.check(status is not None, f"{where}: the run did not end on Ctrl-C")


def run_document(checks, top, doc, fixture, update):
    path = os.path.join(top, doc)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    blocks = roff_blocks(text) if doc.endswith(".1") else markdown_blocks(text)
    blocks = [b for b in blocks if b.kind in ("console", "sh", "synopsis", "manifest")]
    if not blocks:
        return
    work = fixture.scratch()
    env = fixture.env(work)
    file_lines = text.split("\n")
    replacements = []
    try:
        for b in blocks:
            where = f"{doc}:{b.first_line}"
            if "setup" in b.tags or "interactive" in b.tags:
                print(f"not run: {where} ({' '.join(b.tags)})")
                continue
            if b.kind == "synopsis":
                synopsis_check(checks, where, b, work, env)
            elif b.kind == "sh" and "firmware-menu" in b.tags:
                firmware_menu_block(checks, where, b, file_lines, work, env)
            elif b.kind == "manifest":
                with open(os.path.join(work, "example.manifest"), "w", encoding="utf-8") as f:
                    f.write("\n".join(b.lines) + "\n")
                status, out = run("build/bin/zo-image build --loader build/bin/bootstrap.efi "
                                  "--manifest example.manifest -o example.efi", work, env)
                checks.check(status == 0 and not out, f"{where}: the manifest builds with status "
                             f"{status}:\n  " + "\n  ".join(out[-15:]))
            elif b.kind == "sh":
                script = "set -e\n" + "\n".join(b.lines) + "\n"
                status, out = run(script, work, env)
                checks.check(status == 0, f"{where}: the block exits {status}:\n  "
                             + "\n  ".join(out[-15:]))
                for name in named_outputs(b.lines) if status == 0 else []:
                    output = os.path.join(work, name)
                    checks.check(os.path.isfile(output) and os.path.getsize(output) > 0,
                                 f"{where}: the block leaves no {name}, or an empty one")
            else:
                new_lines = []
                for command, written, expected in transcript(b.lines):
                    status, out = run(command, work, env)
                    got = match(expected, out)
                    if update:
                        if all(e.strip() != ELLIPSIS for e in expected):
                            got = out
                        new_lines += written + (got if got is not None else expected)
                        checks.check(got is not None,
                                     f"{where}: $ {command}: cannot update: "
                                     + first_difference(expected, out))
                    else:
                        checks.check(got is not None, f"{where}: $ {command} (status {status}): "
                                     + first_difference(expected, out) + "\n  output:\n  "
                                     + "\n  ".join(out[:40]))
                if update:
                    replacements.append((b.text_range, new_lines))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if update and replacements:
        for (start, end), new in sorted(replacements, reverse=True):
            file_lines[start:end] = new
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(file_lines))


def main():
    args = [a for a in sys.argv[1:] if a != "--update"]
    update = "--update" in sys.argv[1:]
    top, bin_dir, names = os.path.abspath(args[0]), os.path.abspath(args[1]), args[2:]
    checks = Checks("doc_examples")
    fixture = Fixture(top, bin_dir)
    try:
        for doc in documents(top, names):
            checks.group(doc, run_document, checks, top, doc, fixture, update)
    finally:
        fixture.remove()
    if checks.failed:
        print("A document shows what a tool no longer prints: correct the text, or rewrite its\n"
              "shown output from a real run with\n"
              f"  {sys.argv[0]} {top} {bin_dir} --update DOCUMENT\n"
              "and read the change before committing it.")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
