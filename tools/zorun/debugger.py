"""The debugger for a run held by --gdb: one gdb-multiarch command that
loads the symbols of the kernel, the root pager and the root task (their
ELF files, extracted from the image with zo-image) and of the loader (its
debug file, at the address where the firmware loads the image), then
attaches to QEMU's gdbstub.

Where the firmware loads the image is known only once it has: the plan
(zo-image plan, for the same machine) predicts it, and the run checks the
prediction against where the loader finds its first module in the image.
A relocated root task is placed by the loader: the plan's entry address
against the ELF's gives its offset.
"""

import json
import os
import re
import shlex
import subprocess
import sys
from dataclasses import dataclass, field
from typing import Dict, List, Optional

from zorun import symbols

KINDS = ("kernel", "zeltor", "roottask")
# The plan's entry address of each kind.
ENTRY_KEY = {"kernel": "kernel_entry", "zeltor": "zeltor_entry", "roottask": "roottask_entry"}
# "  moving module 00 { 7c103000-7c119f47 } -> ...": where the loader found
# a module in its image.
MOVING = re.compile(rb"  moving module ([0-9]+) \{ ([0-9a-f]+)-")


class DebuggerError(Exception):
    pass


@dataclass
class Debugger:
    script: str                                   # gdb's command file
    command: str                                  # the one command to run
    notes: List[str] = field(default_factory=list)
    loader: Optional[str] = None                  # the loader's debug file
    load_addr: Optional[int] = None               # where the plan has the image
    planned_modules: Dict[int, int] = field(default_factory=dict)  # index -> place
    checked: bool = False

    def check(self, log: bytes) -> Optional[str]:
        """Once the loader has printed where it found a module: a warning
        when the image lies elsewhere than the plan said (the loader's
        symbols are then off by the difference), else None."""
        if self.checked or self.load_addr is None:
            return None
        for index, first in MOVING.findall(log):
            planned = self.planned_modules.get(int(index))
            if planned is None:
                continue
            self.checked = True
            real = self.load_addr + int(first, 16) - planned
            if real == self.load_addr:
                return None
            loader = gdb_word(self.loader)
            return (f"the firmware loaded the image at {real:#x}, not at {self.load_addr:#x} as "
                    f"planned: the loader's symbols are off; in gdb: remove-symbol-file "
                    f"{loader} and add-symbol-file {loader} -o {real:#x}")
        return None


def _tool(cmd: List[str], what: str, statuses=(0,)) -> bytes:
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise DebuggerError(f"{what}: {e}") from None
    if p.returncode not in statuses:
        raise DebuggerError(f"{what}: {p.stderr.decode(errors='replace').strip()}")
    return p.stdout


def plan_options(args, extra: List[str]) -> List[str]:
    """The machine of the run, in the words zo-image machine took for it,
    which zo-image plan reads alike."""
    return args.machine_words + (["--"] + extra if extra else [])


def _number(value) -> Optional[int]:
    """An address or an index as the tools' JSON gives it; None for
    anything else."""
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def prepare(args, extra: List[str], workdir: str, zo_image: str) -> Debugger:
    """Extracts the ELF files, plans the boot and writes gdb's command file.

    The file holds commands of its own, numbers and paths of zo-run's and
    the user's, never a byte of the image: each program's ELF file is named
    after its index. Nothing the programs carry runs in gdb either: scripts
    in their sections or beside their files are not loaded, and no server
    is asked for their debug files."""
    info = json.loads(_tool([zo_image, "info", "--json", args.image], "zo-image info"))
    lines = ["set pagination off", "set confirm off", "set auto-load off",
             "set debuginfod enabled off"]
    notes = []
    plan = None
    try:
        # Status 2 and 5: the boot ends in the loader's failure path, which
        # is worth debugging too.
        plan = json.loads(_tool([zo_image, "plan", args.image, "--json"]
                                + plan_options(args, extra), "zo-image plan", (0, 2, 5)))
    except (DebuggerError, ValueError) as e:
        notes.append(f"no plan of the boot, so no place for the loader's symbols ({e})")
    entries = plan.get("outcome", {}) if plan else {}
    # The modules the plan has the boot load; the others of a kind (a root
    # task for another node) never run on this machine.
    planned_modules = (plan or {}).get("modules", [])
    loaded = ({_number(m.get("index")) for m in planned_modules if m.get("loaded") is True}
              if any("loaded" in m for m in planned_modules) else None)
    for module in info.get("modules", []):
        kind, index = module.get("kind"), _number(module.get("index"))
        if kind not in KINDS or index is None:
            continue
        if loaded is not None and ENTRY_KEY[kind] in entries and index not in loaded:
            notes.append(f"module {index} ({kind}) is not loaded on this machine: no symbols")
            continue
        path = os.path.join(workdir, f"module-{index}.elf")
        _tool([zo_image, "extract", args.image, str(index), "-o", path],
              f"zo-image extract {index}")
        elf_entry = symbols.module_entry(module)
        planned = _number(entries.get(ENTRY_KEY[kind]))
        offset = planned - elf_entry if planned and elf_entry is not None else 0
        lines.append(f"add-symbol-file {gdb_word(path)}" + (f" -o {offset:#x}" if offset else ""))

    debugger = Debugger(script=os.path.join(workdir, "symbols.gdb"), command="", notes=notes)
    loader = os.path.abspath(args.loader_symbols) if args.loader_symbols else None
    load_addr = _number(plan.get("assumed", {}).get("load_addr")) if plan else None
    if load_addr is not None and loader and os.path.isfile(loader):
        with open(args.image, "rb") as f:
            image = f.read()
        matches = symbols.loader_matches(image, loader)
        if matches:
            debugger.loader = loader
            debugger.load_addr = load_addr
            debugger.planned_modules = {
                _number(m.get("index")): _number(m.get("in_image", {}).get("first"))
                for m in planned_modules}
            # Linked at 0: its addresses are offsets from the image's base.
            lines.append(f"add-symbol-file {gdb_word(loader)} -o {debugger.load_addr:#x}")
            notes.append(f"the loader's symbols at {debugger.load_addr:#x}, where the plan has "
                         f"the firmware load the image")
        else:
            notes.append(f"{loader} is not the loader of this image: no loader symbols")
    elif plan:
        notes.append(f"no loader debug file {loader}: no loader symbols")
    lines.append(f"target remote localhost:{int(args.gdb)}")
    with open(debugger.script, "wb") as f:
        f.write(b"".join(os.fsencode(line) + b"\n" for line in lines))
    debugger.command = f"gdb-multiarch -q -x {shlex.quote(debugger.script)}"
    return debugger


def gdb_word(path: str) -> str:
    """A path as one word of a gdb command (gdb splits at blanks and reads
    quotes and backslashes). A line break or another control byte would end
    or bend the command: such a path (a TMPDIR's, --loader-symbols') is
    refused."""
    if any(ord(c) < 0x20 or ord(c) == 0x7f for c in path):
        raise DebuggerError(f"a control character in the path {path!r}: gdb's command file "
                            "cannot name it")
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def announce(debugger: Debugger) -> None:
    for note in debugger.notes:
        print(f"zo-run: {note}", file=sys.stderr)
    print(f"zo-run: debug with: {debugger.command}", file=sys.stderr)
