#!/usr/bin/env python3
"""Writes the smallest AArch64 EFI application: one section of code that
the firmware enters at its start, and nothing else (no relocations, no
imports). With an undefined instruction as its code it makes the firmware
report an exception of its own.

  tiny_efi.py OUT.efi
"""

import struct
import sys

UDF = 0x00000000           # permanently undefined instruction
SECTION_RVA, FILE_ALIGN, SECTION_ALIGN = 0x1000, 0x200, 0x1000
MACHINE_ARM64, SUBSYSTEM_EFI_APPLICATION = 0xAA64, 10


def tiny_efi(code_words=(UDF,)):
    code = b"".join(struct.pack("<I", w) for w in code_words).ljust(FILE_ALIGN, b"\0")
    dos = b"MZ".ljust(0x3C, b"\0") + struct.pack("<I", 0x40)
    coff = struct.pack("<HHIIIHH", MACHINE_ARM64, 1, 0, 0, 0, 240,
                       0x0022)  # executable, large-address aware; relocatable
    optional = struct.pack(
        "<HBBIIIIIQIIHHHHHHIIIIHHQQQQII",
        0x20B, 0, 0, len(code), 0, 0, SECTION_RVA, SECTION_RVA,
        0,                                   # image base: any address
        SECTION_ALIGN, FILE_ALIGN, 0, 0, 0, 0, 0, 0, 0,
        SECTION_RVA + SECTION_ALIGN,         # size of image
        FILE_ALIGN,                          # size of headers
        0, SUBSYSTEM_EFI_APPLICATION, 0, 0, 0, 0, 0, 0, 16) + bytes(16 * 8)
    section = struct.pack("<8sIIIIIIHHI", b".text", SECTION_ALIGN, SECTION_RVA, len(code),
                          FILE_ALIGN, 0, 0, 0, 0, 0x60000020)
    headers = (dos + b"PE\0\0" + coff + optional + section).ljust(FILE_ALIGN, b"\0")
    return headers + code


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(tiny_efi())
