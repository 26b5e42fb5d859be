"""Names the code behind the addresses of the loader's exception report.

The report gives ELR and LR, and the loader's image base. An address inside
the loader becomes function+offset and source line from the loader's
unstripped ELF (linked at 0, so the offset from the base is the ELF address),
once that ELF is shown to be the one the image was made from; an address
inside the kernel, the root pager or the root task becomes the same from
their ELF images, which travel inside the boot image. Where those images
lie and what their program headers say comes from zo-image info --json,
which reads them with the loader's own ELF walk; the sections of the
loader's unstripped ELF come from the toolchain's readelf.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile

from zorun import ZO_IMAGE

REPORT = re.compile(rb"  ELR: ([0-9a-f]{16})  SPSR: [0-9a-f]+  LR: ([0-9a-f]{16})")
BASE = re.compile(rb"  Loader image base: ([0-9a-f]{16})")
# "  Loading roottask.elf (offset +0x41107000)": a relocated image.
LOADING = re.compile(rb"  Loading (\S+) \(offset \+0x([0-9a-f]+)\)")

# zo-image info's kinds of the programs, as the report names them.
KINDS = {"kernel": "kernel", "zeltor": "root pager", "roottask": "root task"}
# The loader's PE headers sit in its first page and are rewritten when the
# image is packed; the code after them is the ELF's byte for byte.
PE_HEADER_PAGE = 0x1000


def tool(name):
    for candidate in ("aarch64-linux-gnu-" + name, "llvm-" + name):
        path = shutil.which(candidate)
        if path:
            return path
    return None


# A section line of readelf -S -W: "[Nr] Name Type Address Off Size ...".
SECTION = re.compile(r"^\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s",
                     re.M)


def elf_sections(path):
    """Name -> (address, file offset, size) of every section of the ELF at
    path, as readelf lists them; empty when there is no readelf or it
    refuses the file."""
    readelf = tool("readelf")
    if not readelf:
        return {}
    out = subprocess.run([readelf, "-S", "-W", path], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout.decode(errors="replace")
    return {m.group(1): (int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16))
            for m in SECTION.finditer(out)}


def module_entry(module):
    """The entry address of a module of zo-image info --json; None for a
    module that is no ELF image the loader takes."""
    elf = module.get("elf")
    return elf.get("entry") if isinstance(elf, dict) else None


def module_loads(module, load_type):
    """(physical address, virtual address, size in memory) of each loadable
    segment of a module of zo-image info --json."""
    elf = module.get("elf")
    if not isinstance(elf, dict):
        return []
    return [(p["paddr"], p["vaddr"], p["memsz"]) for p in elf.get("program_headers", [])
            if p["type"] == load_type and p["memsz"]]


def image_info(image_path):
    """zo-image info --json of the image; empty when it says nothing."""
    p = subprocess.run([ZO_IMAGE, "info", "--json", image_path], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    # A module whose checksum fails is still listed (status 1).
    return json.loads(p.stdout) if p.stdout else {}


def load_type(info):
    """The program header type of a loadable segment, as zo-image info
    --json names it."""
    return info.get("layout", {}).get("program_header_types", {}).get("load")


def image_modules(image_path, image):
    """(kind, name, ELF bytes, loadable segments) of the kernel, root pager
    and root task, as zo-image info --json places them in the image's
    bytes."""
    info = image_info(image_path)
    load = load_type(info)
    out = []
    for m in info.get("modules", []):
        if m.get("kind") in KINDS:
            out.append((KINDS[m["kind"]], m["name"], image[m["offset"]:m["offset"] + m["size"]],
                        module_loads(m, load)))
    return out


def describe(path, addr):
    """"function+0xOFF (file:line)" for an address of the ELF at path."""
    nm, addr2line = tool("nm"), tool("addr2line")
    if not nm or not addr2line:
        return None
    syms = subprocess.run([nm, "-n", "-S", "-C", "--defined-only", path],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode(errors="replace")
    best = None
    for line in syms.splitlines():
        parts = line.split(None, 3)
        if len(parts) != 4 or parts[2] not in "tTwW":
            continue
        start, size = int(parts[0], 16), int(parts[1], 16)
        if start <= addr < start + size:
            best = (parts[3], addr - start)
    where = subprocess.run([addr2line, "-e", path, f"{addr:#x}"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL).stdout.decode(errors="replace").strip()
    name = f"{best[0]}+{best[1]:#x}" if best else "?"
    known = where and not where.startswith("?") and not where.startswith(":")
    return f"{name} ({where})" if known else name


def loader_matches(image, elf_path):
    """True when the code of the loader's unstripped ELF at elf_path is the
    code in image (bytes)."""
    sections = elf_sections(elf_path)
    if ".text" not in sections:
        return False
    addr, off, size = sections[".text"]
    skip = PE_HEADER_PAGE - addr if addr < PE_HEADER_PAGE else 0
    if size <= skip or addr + size > len(image):
        return False
    with open(elf_path, "rb") as f:
        elf = f.read()
    return elf[off + skip:off + size] == image[addr + skip:addr + size]


def explain(log, image_path, loader_elf_path):
    """Lines that name the code at ELR and LR of each exception report in
    log (bytes)."""
    reports = REPORT.findall(log)
    if not reports:
        return []
    with open(image_path, "rb") as f:
        image = f.read()
    bases = [int(b, 16) for b in BASE.findall(log)]
    offsets = {name.decode(errors="replace"): int(off, 16) for name, off in LOADING.findall(log)}
    lines = []
    with tempfile.TemporaryDirectory(prefix="zo-symbols-") as work:
        # Each image in the boot image, where the boot put it.
        places = []
        for kind, name, elf, loads in image_modules(image_path, image):
            path = os.path.join(work, f"{len(places)}.elf")
            with open(path, "wb") as f:
                f.write(elf)
            delta = offsets.get(name, 0)
            for paddr, vaddr, size in loads:
                places.append((paddr + delta, size, vaddr - paddr - delta, f"{kind} {name}", path))
        loader = None
        if loader_elf_path and os.path.isfile(loader_elf_path):
            if loader_matches(image, loader_elf_path):
                loader = (elf_sections(loader_elf_path).get(".text", (0, 0, 0)), loader_elf_path)
            else:
                lines.append(f"{loader_elf_path} is not the loader of this image; "
                             "loader addresses stay unnamed")
        for n, (elr, lr) in enumerate(reports):
            base = bases[n] if n < len(bases) else None
            for reg, value in (("ELR", int(elr, 16)), ("LR", int(lr, 16))):
                what = None
                text_addr, _, text_size = loader[0] if loader else (0, 0, 0)
                if loader and base is not None and text_addr <= value - base < text_addr + text_size:
                    what = "in the loader: " + (describe(loader[1], value - base) or "?")
                for start, size, shift, label, path in places:
                    if what is None and start <= value < start + size:
                        what = f"in the {label}: " + (describe(path, value + shift) or "?")
                if what:
                    lines.append(f"{reg} {value:016x} {what}")
    return lines
