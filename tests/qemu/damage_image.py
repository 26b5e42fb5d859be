#!/usr/bin/env python3
"""Damages a boot image that zo-image built, in one chosen way, so that QEMU
scenarios can check how the loader ends on it.

  damage_image.py IN.efi OUT.efi DAMAGE

The loader image is linked at 0 and its file is its memory image, so the
link addresses in the image-info record are file offsets.
"""

import struct
import sys

INFO_MAGIC = b"<< Vurk Bootstrap Image Info >>\0"
HEADER_OFFSET, NUM_MODS, FIRST_OFFSET = 0x50, 0x20, 0x30
REC_SIZE, REC_DATA, REC_SIZE_FIELD, REC_NAME, REC_ATTR = 96, 0x28, 0x30, 0x38, 0x58
PT_LOAD = 1


class Image:
    def __init__(self, data):
        self.b = bytearray(data)
        info = self.b.find(INFO_MAGIC)
        if info < 0:
            raise SystemExit("damage_image: no image-info record")
        self.header = self.u64(info + HEADER_OFFSET)
        self.first = self.header + self.u64(self.header + FIRST_OFFSET)
        self.count = self.u32(self.header + NUM_MODS)

    def u32(self, off):
        return struct.unpack_from("<I", self.b, off)[0]

    def u64(self, off):
        return struct.unpack_from("<Q", self.b, off)[0]

    def put32(self, off, v):
        struct.pack_into("<I", self.b, off, v)

    def put64(self, off, v):
        struct.pack_into("<Q", self.b, off, v)

    def record(self, i):
        return self.first + REC_SIZE * i

    def name(self, i):
        off = self.record(i) + self.u64(self.record(i) + REC_NAME)
        return bytes(self.b[off:self.b.index(0, off)]).decode()

    def index_of(self, name):
        for i in range(self.count):
            if self.name(i) == name:
                return i
        raise SystemExit(f"damage_image: no module '{name}'")

    def payload(self, i):
        return self.record(i) + self.u64(self.record(i) + REC_DATA)

    def size(self, i):
        return self.u32(self.record(i) + REC_SIZE_FIELD)

    def attr_block(self, i):
        off = self.record(i) + self.u64(self.record(i) + REC_ATTR)
        if self.b[off:off + 4] != b"ATTR":
            raise SystemExit(f"damage_image: module {i} has no attribute block")
        return off

    def entries(self, i):
        """(marker offset, key, value offset, value length) of each entry."""
        off = self.attr_block(i) + 4
        out = []
        while self.b[off] & 0x80:
            kw, vw = 1 << (self.b[off] & 3), 1 << ((self.b[off] >> 2) & 3)
            kl = int.from_bytes(self.b[off + 1:off + 1 + kw], "little")
            vl = int.from_bytes(self.b[off + 1 + kw:off + 1 + kw + vw], "little")
            key_at = off + 1 + kw + vw
            out.append((off, bytes(self.b[key_at:key_at + kl]), key_at + kl, vl))
            off = key_at + kl + vl
        return out, off

    # ELF program headers of module i: (file offset of the header, fields)
    def phdrs(self, i):
        elf = self.payload(i)
        phoff = self.u64(elf + 32)
        phnum = struct.unpack_from("<H", self.b, elf + 56)[0]
        out = []
        for k in range(phnum):
            at = elf + phoff + 56 * k
            p_type, _, off, vaddr, paddr, filesz, memsz, _ = struct.unpack_from("<IIQQQQQQ",
                                                                                self.b, at)
            out.append((at, dict(type=p_type, offset=off, vaddr=vaddr, paddr=paddr,
                                 filesz=filesz, memsz=memsz)))
        return out

    def first_load(self, i):
        return next((at, p) for at, p in self.phdrs(i) if p["type"] == PT_LOAD and p["filesz"])


def truncated_kernel(img):
    # The record's size ends just after the program-header table: the
    # segments' file ranges lie past the end.
    k = img.index_of("zo-kernel.elf")
    elf = img.payload(k)
    phnum = struct.unpack_from("<H", img.b, elf + 56)[0]
    img.put32(img.record(k) + REC_SIZE_FIELD, img.u64(elf + 32) + 56 * phnum)


def phdr_offset_past_end(img):
    k = img.index_of("zo-kernel.elf")
    img.put64(img.payload(k) + 32, img.size(k) + 0x1000)


def filesz_above_memsz(img):
    k = img.index_of("zo-kernel.elf")
    at, p = img.first_load(k)
    img.put64(at + 40, p["filesz"] - 1)


def zero_size_module(img):
    img.put32(img.record(img.index_of("mod000.bin")) + REC_SIZE_FIELD, 0)


def attr_block_without_end(img):
    # The end marker becomes an entry marker with 8-byte lengths, read from
    # the next block's magic.
    k = img.index_of("roottask.elf")
    _, end = img.entries(k)
    if img.b[end] != 0 or img.b[end + 1:end + 5] != b"ATTR":
        raise SystemExit("damage_image: the root task's block is not followed by another")
    img.b[end] = 0x8f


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
    img.put64(at + 16, kp["vaddr"])
    img.put64(at + 24, kp["paddr"])


def record_count_past_area(img):
    # Found while the loader locates its module information, before it has
    # read its command line or the device tree.
    img.put32(img.header + NUM_MODS, 0x01000000)


DAMAGES = {
    "truncated_kernel": truncated_kernel,
    "phdr_offset_past_end": phdr_offset_past_end,
    "filesz_above_memsz": filesz_above_memsz,
    "zero_size_module": zero_size_module,
    "attr_block_without_end": attr_block_without_end,
    "nodes_value_with_nul": nodes_value_with_nul,
    "overlapping_images": overlapping_images,
    "record_count_past_area": record_count_past_area,
}


def damage(src, dst, kind):
    with open(src, "rb") as f:
        img = Image(f.read())
    DAMAGES[kind](img)
    with open(dst, "wb") as f:
        f.write(img.b)


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in DAMAGES:
        print("usage: damage_image.py IN.efi OUT.efi {" + ",".join(DAMAGES) + "}",
              file=sys.stderr)
        return 2
    damage(*sys.argv[1:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
