#!/usr/bin/env python3
"""Damages a boot image that zo-image built, in one chosen way, so that QEMU
scenarios can check how the loader ends on it.

  damage_image.py BIN_DIR IN.efi OUT.efi DAMAGE [LOAD_BASE]

Where the records, the attribute entries and the ELF program headers lie,
and the layout of their fields, come from zo-image info --json of the
undamaged image (BIN_DIR holds zo-image), which reads them with the
loader's own code. The loader image is linked at 0 and its
file is its memory image, so the link addresses in the image-info record
are file offsets. Damages that need run-time addresses take the address the
firmware loads the image at (LOAD_BASE; a boot of the undamaged image shows
it).
"""

import json
import os
import struct
import subprocess
import sys
import zlib

RAM_BASE, PAGE = 0x40000000, 0x1000


def image_json(zo_image, path):
    """zo-image info --json of the image at path."""
    p = subprocess.run([zo_image, "info", "--json", path], stdout=subprocess.PIPE)
    if p.returncode != 0:
        raise SystemExit(f"damage_image: zo-image info refuses {path}")
    return json.loads(p.stdout)


class Image:
    def __init__(self, data, info):
        """The bytes of an image and zo-image info --json of them."""
        self.b = bytearray(data)
        self.load_base = None
        self.layout = info["layout"]
        self.info = info["image_info"]
        self.header = info["header"]
        self.modules = info["modules"]
        self.attr_blocks = [info["attr_block"]] + [m["attr_block"] for m in self.modules]
        self.records = [m["record"] for m in self.modules]
        self.count = len(self.records)

    @classmethod
    def open(cls, path, bindir):
        with open(path, "rb") as f:
            data = f.read()
        return cls(data, image_json(os.path.join(bindir, "zo-image"), path))

    def field(self, record, name):
        """Offset of a field inside a record: "image_info", "header" or
        "record" (a module's)."""
        return self.layout[record]["fields"][name]

    def u16(self, off):
        return struct.unpack_from("<H", self.b, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.b, off)[0]

    def u64(self, off):
        return struct.unpack_from("<Q", self.b, off)[0]

    def put32(self, off, v):
        struct.pack_into("<I", self.b, off, v)

    def put64(self, off, v):
        struct.pack_into("<Q", self.b, off, v)

    def record(self, i):
        return self.records[i]

    def rec_u64(self, i, name):
        return self.u64(self.record(i) + self.field("record", name))

    def name(self, i):
        off = self.record(i) + self.rec_u64(i, "name_offset")
        return bytes(self.b[off:self.b.index(0, off)]).decode()

    def index_of(self, name):
        for i in range(self.count):
            if self.name(i) == name:
                return i
        raise SystemExit(f"damage_image: no module '{name}'")

    def payload(self, i):
        return self.record(i) + self.rec_u64(i, "data_offset")

    def size_at(self, i):
        return self.record(i) + self.field("record", "size")

    def size(self, i):
        return self.u32(self.size_at(i))

    def cmdline_at(self, i):
        return self.record(i) + self.rec_u64(i, "cmdline_offset")

    def loader_cmdline_at(self):
        return self.header + self.u64(self.header + self.field("header", "cmdline_offset"))

    def info_at(self, name):
        return self.info + self.field("image_info", name)

    def set_payload(self, i, off):
        self.put64(self.record(i) + self.field("record", "data_offset"),
                   (off - self.record(i)) % (1 << 64))

    def set_checksum(self, i):
        """Rewrites the "ck=0x........" of module i's command line for the
        bytes its record now covers."""
        at = self.b.index(b"ck=0x", self.cmdline_at(i)) + 5
        crc = zlib.crc32(self.b[self.payload(i):self.payload(i) + self.size(i)])
        self.b[at:at + 8] = b"%08x" % crc

    def set_modaddr(self, addr):
        """Fills the loader's "-modaddr 0x........" placeholder."""
        at = self.b.index(b"-modaddr 0x", self.loader_cmdline_at()) + 11
        self.b[at:at + 8] = b"%08x" % (addr - RAM_BASE)

    def attr_block(self, i):
        block = self.modules[i]["attr_block"]
        if block is None:
            raise SystemExit(f"damage_image: module {i} has no attribute block")
        return block

    def entries(self, i):
        """(marker offset, key, value offset, value length) of each entry,
        and the end marker's offset."""
        block = self.attr_block(i)
        return [(e["marker"], e["key"].encode(), e["value"], e["value_size"])
                for e in block["entries"]], block["end"]

    def elf_field(self, i, name):
        """Offset in the file of a field of module i's ELF header."""
        return self.payload(i) + self.field("elf_header", name)

    def phdrs(self, i):
        """The ELF program headers of module i: (file offset of the header,
        its fields)."""
        elf = self.modules[i]["elf"]
        if not elf or "error" in elf:
            raise SystemExit(f"damage_image: module {i} is no ELF image the loader takes")
        return [(p["header"], p) for p in elf["program_headers"]]

    def put_phdr(self, at, name, v):
        self.put64(at + self.field("program_header", name), v)

    def loads(self, i):
        load = self.layout["program_header_types"]["load"]
        return [(at, p) for at, p in self.phdrs(i) if p["type"] == load and p["filesz"]]

    def first_load(self, i):
        return self.loads(i)[0]


def truncated_kernel(img):
    # The record's size ends just after the program-header table: the
    # segments' file ranges lie past the end.
    k = img.index_of("zo-kernel.elf")
    phnum = img.u16(img.elf_field(k, "phnum"))
    img.put32(img.size_at(k), img.u64(img.elf_field(k, "phoff"))
              + img.layout["program_header"]["size"] * phnum)


def phdr_offset_past_end(img):
    k = img.index_of("zo-kernel.elf")
    img.put64(img.elf_field(k, "phoff"), img.size(k) + 0x1000)


def filesz_above_memsz(img):
    k = img.index_of("zo-kernel.elf")
    at, p = img.first_load(k)
    img.put_phdr(at, "memsz", p["filesz"] - 1)


def zero_size_module(img):
    img.put32(img.size_at(img.index_of("mod000.bin")), 0)


def attr_block_without_end(img):
    # The end marker becomes an entry marker with 8-byte lengths, read from
    # the next block's magic.
    k = img.index_of("roottask.elf")
    _, end = img.entries(k)
    if not any(b and b["offset"] == end + 1 for b in img.attr_blocks):
        raise SystemExit("damage_image: the root task's block is not followed by another")
    img.b[end] = img.layout["attribute_markers"]["widest_entry"]


def nodes_value_with_nul(img):
    k = img.index_of("zo-kernel.elf")
    entries, _ = img.entries(k)
    _, key, value, length = next(e for e in entries if e[1] == b"nodes")
    if length < 3:
        raise SystemExit("damage_image: the kernel's 'nodes' value is too short")
    img.b[value + 1] = 0


def overlapping_images(img):
    # The root pager's first segment is moved onto the kernel's.
    _, kp = img.first_load(img.index_of("zo-kernel.elf"))
    z = img.index_of("zeltor.elf")
    at, _ = img.first_load(z)
    img.put_phdr(at, "vaddr", kp["vaddr"])
    img.put_phdr(at, "paddr", kp["paddr"])


def record_count_past_area(img):
    # Found while the loader locates its module information, before it has
    # read its command line or the device tree.
    img.put32(img.header + img.field("header", "num_mods"), 0x01000000)


def area_end_zero(img):
    img.put64(img.info_at("area_end"), 0)


def area_end_below_start(img):
    img.put64(img.info_at("area_end"), img.u64(img.info_at("area_start")) - 8)


def area_end_past_image(img):
    # The records and payloads stay where they are: only the bound moves.
    img.put64(img.info_at("area_end"), len(img.b) + 0x100000)


def small_payloads_in_one_page(img):
    # mod000..mod002 (each smaller than a page) go to unaligned offsets in
    # the first payload page, below every other payload, which move up by
    # a page to make room; "-modaddr" names that page, so the first module
    # moves down to the page start and its page-tail fill covers the
    # others' sources.
    small = [img.index_of(f"mod{i:03d}.bin") for i in range(3)]
    others = [i for i in range(img.count) if i not in small]
    first = min(img.payload(i) for i in range(img.count))
    end = min(img.payload(i) for i in small)
    saved = [bytes(img.b[img.payload(i):img.payload(i) + img.size(i)]) for i in small]
    if sum(len(b) + 0x28 for b in saved) > PAGE - 0x10 or max(img.payload(i) for i in others) > end:
        raise SystemExit("damage_image: the small modules must be the last ones and fit a page")
    img.b[first + PAGE:end + PAGE] = img.b[first:end]
    for i in others:
        img.set_payload(i, img.payload(i) + PAGE)
    img.b[first:first + PAGE] = bytes(PAGE)
    at = first + 0x10
    for i, data in zip(small, saved):
        img.b[at:at + len(data)] = data
        img.set_payload(i, at)
        at += len(data) + 0x28
    img.set_modaddr(img.load_base + first)


def one_byte_and_block_edge_modules(img):
    # One module of a single byte, one whose last byte is the first byte of
    # a 1 KiB block; their checksums follow.
    for name, size in (("mod000.bin", 1), ("mod001.bin", 0x401)):
        i = img.index_of(name)
        img.put32(img.size_at(i), size)
        img.set_checksum(i)


def kernel_entry_behind_moved_segment(img):
    # The kernel's first loadable segment moves up by 1 MiB; e_entry stays.
    at, p = img.first_load(img.index_of("zo-kernel.elf"))
    img.put_phdr(at, "vaddr", p["vaddr"] + 0x100000)
    img.put_phdr(at, "paddr", p["paddr"] + 0x100000)


def roottask_paddr_apart_from_vaddr(img):
    # Loaded (and relocated) by physical address, entered by the virtual
    # entry plus the relocation offset.
    at, p = img.first_load(img.index_of("roottask.elf"))
    img.put_phdr(at, "paddr", p["paddr"] + 0x100000)


def info_behind_payloads(img):
    # The header and the records move behind every payload and string, into
    # the tail of the last payload's page; "-modaddr" names that page, so
    # the packed run would start on them unless they are recorded.
    header_size, rec_size = img.layout["header"]["size"], img.layout["record"]["size"]
    if img.u64(img.header + img.field("header", "first_offset")) != header_size:
        raise SystemExit("damage_image: the records do not follow the header")
    size = header_size + rec_size * img.count
    last = max(range(img.count), key=img.payload)
    at = (img.payload(last) + img.size(last) + 0xff) & ~0xff
    if at + size > img.u64(img.info_at("area_end")):
        raise SystemExit("damage_image: no room for the records behind the last payload")
    img.set_modaddr(img.load_base + (at & ~(PAGE - 1)))
    old = img.header
    img.b[at:at + size] = img.b[old:old + size]

    def rebase(field_at, src, dst):
        v = img.u64(src + field_at)
        if v:
            img.put64(dst + field_at, (v + src - dst) % (1 << 64))
    rebase(img.field("header", "cmdline_offset"), old, at)
    for i in range(img.count):
        src, dst = img.record(i), at + header_size + rec_size * i
        for f in ("data_offset", "name_offset", "cmdline_offset", "md5_a_offset",
                  "md5_b_offset", "attr_offset"):
            rebase(img.field("record", f), src, dst)
        img.records[i] = dst
    img.b[old:old + size] = bytes(size)
    img.put64(img.info_at("header_offset"), at)
    img.header = at


def entry_in_cleared_tail(name):
    # The entry moves to the first byte past the file bytes of the image's
    # last loadable segment (given a cleared tail where it has none): the
    # segment holds it, but nothing of the file was copied there.
    def damage(img):
        i = img.index_of(name)
        at, p = img.loads(i)[-1]
        if p["memsz"] == p["filesz"]:
            img.put_phdr(at, "memsz", p["memsz"] + PAGE)
        img.put64(img.elf_field(i, "entry"), p["vaddr"] + p["filesz"])
    return damage


DAMAGES = {
    "truncated_kernel": truncated_kernel,
    "phdr_offset_past_end": phdr_offset_past_end,
    "filesz_above_memsz": filesz_above_memsz,
    "zero_size_module": zero_size_module,
    "attr_block_without_end": attr_block_without_end,
    "nodes_value_with_nul": nodes_value_with_nul,
    "overlapping_images": overlapping_images,
    "record_count_past_area": record_count_past_area,
    "area_end_zero": area_end_zero,
    "area_end_below_start": area_end_below_start,
    "area_end_past_image": area_end_past_image,
    "small_payloads_in_one_page": small_payloads_in_one_page,
    "one_byte_and_block_edge_modules": one_byte_and_block_edge_modules,
    "kernel_entry_behind_moved_segment": kernel_entry_behind_moved_segment,
    "roottask_paddr_apart_from_vaddr": roottask_paddr_apart_from_vaddr,
    "info_behind_payloads": info_behind_payloads,
    "kernel_entry_in_cleared_tail": entry_in_cleared_tail("zo-kernel.elf"),
    "zeltor_entry_in_cleared_tail": entry_in_cleared_tail("zeltor.elf"),
    "roottask_entry_in_cleared_tail": entry_in_cleared_tail("roottask.elf"),
}


# Device trees: QEMU's own tree (dumped with -machine dumpdtb=...) damaged
# where the firmware does not look, so that the loader is the first to meet
# the damage.
def dt_property(b, node_prefix, prop):
    """Offset of the named property of the first node whose name starts
    with node_prefix, and the blob's strings-block size."""
    off_struct, off_strings = struct.unpack_from(">II", b, 8)
    size_strings = struct.unpack_from(">I", b, 32)[0]
    pos, path = off_struct, []
    while True:
        tag = struct.unpack_from(">I", b, pos)[0]
        if tag == 1:
            end = b.index(0, pos + 4)
            path.append(bytes(b[pos + 4:end]).decode())
            pos = (end + 4) & ~3
        elif tag == 2:
            path.pop()
            pos += 4
        elif tag == 3:
            length, name = struct.unpack_from(">II", b, pos + 4)
            at = off_strings + name
            if path[-1].startswith(node_prefix) and bytes(b[at:b.index(0, at)]).decode() == prop:
                return pos, size_strings
            pos += 12 + ((length + 3) & ~3)
        elif tag == 4:
            pos += 4
        else:
            raise SystemExit(f"damage_image: no property {prop} in a node {node_prefix}*")


def dt_name_past_strings(b):
    # The name of a property nobody before the loader reads points one past
    # the strings block.
    at, size_strings = dt_property(b, "apb-pclk", "clock-output-names")
    struct.pack_into(">I", b, at + 8, size_strings)


def dt_past_the_node_list(b):
    """Not damage but size: 1024 nodes more under the root, one property
    each, past what the loader's node list holds in its own arrays (512
    nodes). The blocks are laid out again: header, reservations, structure,
    strings, the total size theirs."""
    off_struct, off_strings, off_rsvmap = struct.unpack_from(">III", b, 8)
    size_strings, size_struct = struct.unpack_from(">II", b, 32)
    if not off_rsvmap < off_struct < off_strings:
        raise SystemExit("damage_image: tree blocks not in the order dtc writes them")
    structure = bytes(b[off_struct:off_struct + size_struct])
    strings = bytes(b[off_strings:off_strings + size_strings])
    name = len(strings)
    strings += b"zo,filler\0"
    extra = b""
    for i in range(1024):
        label = f"filler{i}".encode() + b"\0"
        label += b"\0" * (-len(label) % 4)
        extra += struct.pack(">I", 1) + label + struct.pack(">IIII", 3, 4, name, i) + struct.pack(">I", 2)
    # The root's end is the last token before the block's end.
    if structure[-8:] != struct.pack(">II", 2, 9):
        raise SystemExit("damage_image: the structure block does not end with the root's end")
    structure = structure[:-8] + extra + structure[-8:]
    head = bytes(b[:off_struct])
    total = off_struct + len(structure) + len(strings)
    out = bytearray(head + structure + strings)
    struct.pack_into(">I", out, 4, total)
    struct.pack_into(">I", out, 12, off_struct + len(structure))
    struct.pack_into(">II", out, 32, len(strings), len(structure))
    b[:] = out


DT_DAMAGES = {
    "dt_name_past_strings": dt_name_past_strings,
    "dt_past_the_node_list": dt_past_the_node_list,
}


def damage_dtb(src, dst, kind):
    with open(src, "rb") as f:
        b = bytearray(f.read())
    DT_DAMAGES[kind](b)
    with open(dst, "wb") as f:
        f.write(b)


def damage(src, dst, kind, bindir, load_base=None):
    img = Image.open(src, bindir)
    img.load_base = load_base
    if kind:
        DAMAGES[kind](img)
    with open(dst, "wb") as f:
        f.write(img.b)


def main():
    if len(sys.argv) not in (5, 6) or sys.argv[4] not in DAMAGES:
        print("usage: damage_image.py BIN_DIR IN.efi OUT.efi {" + ",".join(DAMAGES)
              + "} [LOAD_BASE]", file=sys.stderr)
        return 2
    bindir, src, dst, kind = sys.argv[1:5]
    damage(src, dst, kind, bindir, *(int(a, 0) for a in sys.argv[5:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
