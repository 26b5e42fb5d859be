#!/usr/bin/env python3
"""Boot scenarios on QEMU's Arm virt machine, one CTest test per scenario
and firmware.

Each scenario builds its own boot image with zo-image in a temporary
folder (stand-in kernel, root pager, root task, generated modules with
their CRC-32 on the command line), boots it with zo-run under each of its
firmwares and checks the runner's status, the serial log (lines in order,
lines that must not appear) and, where asked, a screenshot. The stand-in
kernel checks what it received and ends its report with "zo-kernel: ALL
CHECKS PASSED". A scenario runs under EDK2 unless its row names more
firmwares; what a firmware changes in a row's expectations stands in the
row's per-firmware overrides.

  scenarios.py --bin DIR NAME.FIRMWARE    run one scenario
  scenarios.py --list                     print the names (NAME.FIRMWARE)

With ZO_BOOT_LOG_DIR set, each run also writes its serial log to
DIR/NAME.FIRMWARE.log, so that two builds' logs can be compared.
"""

import argparse
import json
import os
import pty
import random
import re
import select
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools"))
from harness import Checks  # noqa: E402,F401 - the scenario scripts' checks

RAM_1G = "ram=0x40000000+0x40000000"
PASSED = "zo-kernel: ALL CHECKS PASSED"
# The loader's first line, which the firmware prints as it starts the image.
LOADER_START = "EFI Zo::Bootstrap"
# The loader's build line ("  Build: #N DATE TIME, COMPILER"): the one line
# of a boot log that differs from build to build.
BUILD_LINE = re.compile(r"Build: #\d+ .*")
# zo-run's standard output, a pipe here, carries the console as plain text.
PROMPT = "\nKey press reboots..."
FAILURE = [PROMPT, "Rebooting.\n"]
# The stand-in kernel holds its test pattern on screen until a key comes
# (or three seconds pass).
PATTERN = "zo-kernel: test pattern on screen"
PATTERN_KEY = ["--key-after", PATTERN]
EDK2, UBOOT = "edk2", "u-boot"
BOTH = (EDK2, UBOOT)
# U-Boot provides no ACPI tables: the loader says so and goes on.
NO_RSDP = "No RSDP found in EFI system table"

# The boot log of a plain boot, in order.
DEFAULT_LOG = [
    "EFI Zo::Bootstrap",
    "\nZo Bootstrapper\n",
    "  Build: #",
    "  RAM: 0000000040000000 - 000000007fffffff: 1048576kB\n",
    "  Total RAM: 1024MB\n",
    "  Scanning zo-kernel.elf\n",
    "  Scanning zeltor.elf\n",
    "  Scanning roottask.elf\n",
    "  Moving up to 6 modules behind 41100000\n",
    "  moving module 00 {",
    "  moving module 05 {",
    "  Loading zo-kernel.elf",
    "  found node 0 kernel info page (via ELF) at {kip:#x}\n",
    "  Loading zeltor.elf",
    "  Loading roottask.elf",
    "  found node 0 kernel options (via ELF) at {kopt:#x}\n",
    "  Zeltor config    node: 0   ip:40240000\n",
    "  Roottask config  node: 0   ip:40280000\n",
    "Regions of list 'regions'",
    "Root   mbi_rt",
    "Kern   zo-kernel.elf",
    "Zeltor zeltor.elf",
    "Root   roottask.elf",
    "Root   Module",
    "Root   dtb",
    "Boot   modinfo",
    "  Starting kernel zo-kernel.elf at 40200000\n",
    "zo-kernel: stand-in kernel (zo:plain) at EL1",
    "zeltor: root pager running at 0x40240000",
    "roottask: running at 0x40280000",
    PASSED,
    "zo-kernel: exiting with status 0",
]


# "-mem=" names a GiB at 4 GiB that the 192 MiB machine does not have;
# presetting free RAM writes there and takes a data abort. The machine's
# own RAM is preset first: it is kept small, since every page the guest
# touches costs QEMU a page of the host's, and the abort does not depend
# on its size. 192 MiB is the least for which the plan knows where both
# firmwares load the image.
PRESET_ABSENT_RAM = "-mem=192M@0x40000000 -mem=1G@0x100000000 -presetmem=0x5a"
SMALL_MACHINE = ["--mem", "192"]
SMALL_RAM = "ram=0x40000000+0xc000000"
LOADER_EXCEPTION = ["Presetting memory        100000000 -        13fffffff to '0x5a'\n",
                    "\nUnexpected exception: synchronous (current level, SPx)\n",
                    "(data abort)  FAR: 0000000100000000\n", "  ELR: ",
                    "  Loader image base: ", "Unexpected exception\n"]


def five_ranges(size):
    """SIZE bytes at the start of five 512 GiB ranges, and the machine RAM
    that reaches over all of them (from 1 GiB on)."""
    ranges = [(0x40000000 + k * (512 << 30), size) for k in range(5)]
    return ranges, ranges[-1][0] + ranges[-1][1] - (1 << 30)


def scenario(**kw):
    """A row of the table. `firmwares` lists the firmwares it runs under;
    `per_firmware` maps a firmware to the fields it changes; `image`, when
    given, builds the boot image instead of zo-image (image(s, bindir,
    work) -> path); `terminal`, when given, runs zo-run on a terminal and
    types each (text, keys) pair's keys once its text has appeared; `plan`,
    when given, holds fields the plan's outcome must have (besides agreeing
    with the boot); `tree`, when given, edits the source of the tree QEMU
    makes for the row's machine (tree(dts) -> dts), and the boot and the
    plan get the result with QEMU's -dtb."""
    s = dict(kernel="zo-kernel.elf", roottask="roottask.elf", kargs="", cmdline="", zeltor=True,
             modules=3,
             module_bytes=20000, attrs=[], run=[], status=0, log=[PASSED], absent=[],
             stderr=[], timeout=90, screenshot=None, pattern=True, firmwares=(EDK2,),
             per_firmware={},
             image=None, terminal=None, plan=None, tree=None)
    unknown = set(kw) - set(s)
    assert not unknown, f"unknown scenario fields: {sorted(unknown)}"
    s.update(kw)
    return s


def tiny_efi_image(s, bindir, work):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import tiny_efi
    path = os.path.join(work, "tiny.efi")
    with open(path, "wb") as f:
        f.write(tiny_efi.tiny_efi())
    return path


def misread_cmdline_image(s, bindir, work):
    """zo-image refuses a loader command line the loader would misread; a
    scenario of the loader's own handling of one builds the image with a
    placeholder of the same length and writes the command line over it
    (the checksums cover the payloads only)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import damage_image
    cmdline = s["cmdline"].encode()
    image = build_image(dict(s, cmdline="x" * len(cmdline)), bindir, work)
    img = damage_image.Image.open(image, bindir)
    at = img.loader_cmdline_at()
    assert img.b[at:at + len(cmdline) + 1] == b"x" * len(cmdline) + b"\0"
    img.b[at:at + len(cmdline)] = cmdline
    with open(image, "wb") as f:
        f.write(img.b)
    return image


def with_line(lines, after, line):
    """LINES with LINE inserted behind the line AFTER."""
    i = lines.index(after) + 1
    return lines[:i] + [line] + lines[i:]


SCENARIOS = {
    "default_boot": scenario(kargs=RAM_1G, log=DEFAULT_LOG, firmwares=BOTH,
                             absent=["WARNING", "Unexpected exception", "FAIL:", NO_RSDP],
                             per_firmware={UBOOT: dict(
                                 log=with_line(DEFAULT_LOG, "EFI Zo::Bootstrap", NO_RSDP),
                                 absent=["WARNING", "Unexpected exception", "FAIL:"])}),
    "ram_128m": scenario(run=["--mem", "128"], kargs="ram=0x40000000+0x8000000",
                         log=["  Total RAM: 128MB\n", PASSED]),
    "ram_4g": scenario(run=["--mem", "4096"], kargs="ram=0x40000000+0x100000000",
                       log=["  RAM: 0000000040000000 - 000000013fffffff: 4194304kB\n",
                            "  Total RAM: 4096MB\n", PASSED]),
    # With 256 GiB or more the firmware loads the loader above the board's
    # first RAM window: its own tables must still reach it, its vectors and
    # all of RAM. QEMU backs the RAM lazily; nothing may touch all of it.
    "ram_260g": scenario(run=["--mem", "260G", "--", "-object",
                              "memory-backend-ram,id=m,size=260G,reserve=off",
                              "-machine", "memory-backend=m"],
                         kargs="ram=0x40000000+0x4100000000", timeout=30,
                         log=["  RAM: 0000000040000000 - 000000413fffffff: 272629760kB\n",
                              "  Total RAM: 266240MB\n", PASSED]),
    # RAM in five separate 512 GiB ranges, more than the loader's tables
    # once had level-1 tables for: each range gets one, so the frame buffer
    # at the top of RAM and the fill of all free RAM reach RAM they can
    # write. The machine's RAM spans them all, QEMU backs it lazily; the
    # ranges come from "-mem=" options (QEMU's virt board rewrites the
    # memory nodes of a tree given with -dtb to its own RAM). U-Boot does
    # not get past its own set-up of 2 TiB.
    # Presetting writes every free byte of the five: 64 MiB each is enough
    # for a table each and costs a quarter of 256 MiB.
    **{f"ram_in_five_512g_ranges_{what}": scenario(
        cmdline=" ".join(f"-mem={n >> 20}M@{a:#x}" for a, n in ranges) + cmdline,
        kargs="ram=" + ",".join(f"{a:#x}+{n:#x}" for a, n in ranges) + kargs,
        run=run + ["--mem", f"{machine >> 20}M", "--", "-object",
                   f"memory-backend-ram,id=m,size={machine >> 20}M,reserve=off",
                   "-machine", "memory-backend=m"],
        timeout=60,
        log=[f"  RAM: {a:016x} - {a + n - 1:016x}: {n >> 10}kB\n" for a, n in ranges]
        + [f"  Total RAM: {5 * ranges[0][1] >> 20}MB\n"] + log + [PASSED],
        absent=["WARNING: RAM"])
       for what, (ranges, machine), cmdline, kargs, run, log in (
           ("ramfb", five_ranges(256 << 20), "", " fb=1280x720", ["--ramfb"] + PATTERN_KEY,
            ["  ramfb: Resolution configured to 1280x720.\n",
             "    [2004fc00000, 2004fffffff] {   400000} Arch   fb\n", PATTERN]),
           ("presetmem", five_ranges(64 << 20), " -presetmem=0x5a", " preset=0x5a", [],
            ["Presetting memory", "to '0x5a'"]))},
    "cpus_4": scenario(run=["--cpus", "4"], kargs=RAM_1G, log=[PASSED], firmwares=BOTH),
    # RAM from the command line: the tree is still recorded (".dtb"), and
    # the kernel checks that the ".fdt" module's memory is.
    "mem_option": scenario(cmdline="-mem=256M@0x40000000",
                           kargs="ram=0x40000000+0x10000000",
                           log=["  RAM: 0000000040000000 - 000000004fffffff: 262144kB\n",
                                "  Total RAM: 256MB\n", "Root   dtb", PASSED]),
    # An overflowing size is ignored and the next option taken; the C
    # library reports the overflow through errno, in the loader's own
    # thread-local block.
    "mem_option_overflow": scenario(cmdline="-mem=99999999999999999999@0x40000000 -mem=256M@0x40000000",
                                    image=misread_cmdline_image,
                                    kargs="ram=0x40000000+0x10000000",
                                    log=["  RAM: 0000000040000000 - 000000004fffffff: 262144kB\n",
                                         "  Total RAM: 256MB\n", PASSED]),
    "maxmem": scenario(cmdline="-maxmem=512", kargs="ram=0x40000000+0x20000000",
                       log=["  Total RAM: 512MB\n", PASSED]),
    "modaddr": scenario(cmdline="-modaddr 0x2000000", kargs=RAM_1G + " modaddr=0x42000000",
                        log=[PASSED]),
    # Presetting overwrites the firmware's memory too; the loader no longer
    # stands on it. The small machine holds the firmware, the loader and
    # the kernel's images as 1 GiB does, at a fifth of the bytes to write.
    "presetmem": scenario(cmdline="-presetmem=0xA5", kargs=SMALL_RAM + " preset=0xa5",
                          run=SMALL_MACHINE,
                          log=["Presetting memory", "to '0xa5'", PASSED], firmwares=BOTH),
    # A fill of 0x00: the loader's zeroed data, which the kernel sees as
    # free, holds the fill in places; the kernel leaves the loader's image
    # out of its check rather than tolerating unfilled runs.
    "presetmem_zero": scenario(cmdline="-presetmem=0x00", kargs=SMALL_RAM + " preset=0x00",
                               run=SMALL_MACHINE,
                               log=["to '0x0'", "the loader's image ", PASSED],
                               firmwares=BOTH),
    "noserial": scenario(cmdline="-noserial", kargs=RAM_1G + " noserial",
                         log=["EFI Zo::Bootstrap", PASSED],
                         absent=["Zo Bootstrapper", "Starting kernel"]),
    "wait_key": scenario(cmdline="-wait", kargs=RAM_1G,
                         run=["--key-after", "waiting for key input to continue..."],
                         log=["\nZo Bootstrapper is waiting for key input to continue...\n",
                              "    ...going on.\n", "\nZo Bootstrapper\n", PASSED]),
    # A person at the terminal answers the wait.
    "wait_key_interactive": scenario(cmdline="-wait", kargs=RAM_1G, run=["--interactive"],
                                     firmwares=BOTH,
                                     terminal=[("waiting for key input to continue...", "x")],
                                     log=["waiting for key input to continue...\n",
                                          "    ...going on.\n", PASSED,
                                          "zo-run: the kernel reported success"]),
    # Ctrl-C on the terminal stops the run, and zo-run says so.
    "interactive_ctrl_c": scenario(cmdline="-wait", kargs=RAM_1G, run=["--interactive"],
                                   terminal=[("waiting for key input to continue...", "\x03")],
                                   status=130, log=["zo-run: stopped by SIGINT"],
                                   absent=["...going on.", "Traceback"]),
    "ramfb_default": scenario(run=["--ramfb"] + PATTERN_KEY, kargs=RAM_1G + " fb=1280x720",
                              log=["  ramfb: Resolution configured to 1280x720.\n",
                                   "Arch   fb", PATTERN, PASSED]),
    # The video block holds width, height and pitch (width x 4) in 16 bits:
    # a resolution that does not fit takes the default.
    **{f"ramfb_{size}": scenario(
        run=["--ramfb", size] + PATTERN_KEY, kargs=RAM_1G + f" fb={size if fits else '1280x720'}",
        firmwares=BOTH if size.startswith("1638") else (EDK2,),
        log=([] if fits else
             [f"  WARNING: ramfb: Unusable resolution {size}, using 1280x720.\n"])
        + [f"  ramfb: Resolution configured to {size if fits else '1280x720'}.\n", PATTERN,
           PASSED])
       for size, fits in (("16383x16", True), ("16384x16", False), ("16x65535", True),
                          ("16x65536", False), ("70000x16", False))},
    # With 128 to 160 MiB and a ramfb display EDK2 loads the loader inside
    # the megabyte QEMU declares as its tree's size, behind the tree's
    # blocks: the copy holds those blocks and their size. The kernel checks
    # the frame buffer and the tree it receives; RAM from "-mem=" changes
    # neither.
    **{f"ramfb_{mib}m{'_mem_option' if mem_option else ''}": scenario(
        cmdline=f"-mem={mib}M@0x40000000" if mem_option else "",
        run=["--mem", str(mib), "--ramfb", "1024x768"] + PATTERN_KEY,
        kargs=f"ram=0x40000000+{mib << 20:#x} fb=1024x768",
        log=[f"  Total RAM: {mib}MB\n", "  ramfb: Resolution configured to 1024x768.\n",
             "Root   dtb", PATTERN, PASSED],
        absent=["WARNING", "device tree, please provide one"])
       for mib in (128, 160) for mem_option in (False, True)},
    # Small machines with and without a display, where EDK2's place for the
    # image changes with the RAM: the plan's measured place and log must be
    # the boot's (check_plan), across the sizes where it moves.
    **{f"small_{mib}m{'_ramfb' if ramfb else ''}": scenario(
        run=["--mem", str(mib)] + (["--ramfb", "800x600"] + PATTERN_KEY if ramfb else []),
        kargs=f"ram=0x40000000+{mib << 20:#x}" + (" fb=800x600" if ramfb else ""),
        log=[f"  Total RAM: {mib}MB\n"] + (["  ramfb: Resolution configured to 800x600.\n",
                                            PATTERN] if ramfb else []) + [PASSED],
        absent=["WARNING"])
       for ramfb in (False, True) for mib in (144, 160, 176, 188, 192, 224, 256)
       if not (ramfb and mib == 160)},
    # The screenshot is taken at power-off (the kernel powers off through
    # PSCI): the pattern stays on screen.
    "ramfb_1024x768": scenario(run=["--ramfb", "1024x768"] + PATTERN_KEY,
                               kargs=RAM_1G + " fb=1024x768 psci", firmwares=BOTH,
                               log=["  ramfb: Resolution configured to 1024x768.\n",
                                    PATTERN, PASSED],
                               screenshot=(1024, 768)),
    # The kernel ends the machine through semihosting, right after its last
    # line: zo-run holds it at the call for the screenshot, and the status
    # is still the kernel's verdict (8 for a failed check, here the module
    # count). A screenshot at a text stops the machine for a moment; the
    # exit is held after that all the same.
    **{f"screenshot_semihosting_{name}": scenario(
        run=["--ramfb", "1024x768"] + PATTERN_KEY + extra,
        kargs=RAM_1G + " fb=1024x768" + kargs, firmwares=firmwares, status=status,
        log=[PATTERN, last], screenshot=(1024, 768))
       for name, kargs, extra, status, last, firmwares in (
           ("exit", "", [], 0, PASSED, BOTH),
           ("failed", " mods=99", [], 8, "zo-kernel: exiting with status 1", (EDK2,)),
           ("at_last_line", "", ["--screenshot-at", "zo-kernel: exiting with status 0"], 0,
            PASSED, (EDK2,)),
           ("at_pattern", "", ["--screenshot-at", PATTERN], 0, PASSED, (EDK2,)))},
    # A run that never powers off: the screenshot is taken when the text
    # appears (EDK2 shows its own console on the display, 800x600).
    "screenshot_at_text": scenario(image=tiny_efi_image, status=6, log=[], timeout=60,
                                   run=["--ramfb", "--screenshot-at", "Synchronous Exception"],
                                   screenshot=(800, 600), pattern=False),
    "smmu_present": scenario(kernel="zo-kernel-smmu.elf", run=["--smmu"], kargs=RAM_1G,
                             log=["stand-in kernel (arm,smmu-v3)", PASSED]),
    # Without --reset-on-failure the run ends at the failure path's prompt.
    "smmu_missing": scenario(kernel="zo-kernel-smmu.elf", kargs=RAM_1G, status=2,
                             log=["Error: Microkernel uses SMMU-v3 but QEMU missing "
                                  "'-M virt,iommu=smmuv3'\n", PROMPT],
                             absent=["Starting kernel", "Rebooting."],
                             stderr=["zo-run: failure path (stopped at the key prompt)"]),
    # The kernel's image ends 1 KiB into its info page and the root task's
    # segment follows in that page: the memory descriptors would not fit
    # before the kernel's end, and the loader stops instead of writing
    # them over the root task.
    "kernel_shares_its_info_page": scenario(
        kernel="zo-kernel-shared-page.elf", roottask="roottask-shared-page.elf", status=2,
        log=["Kernel info page at 0x40201000: its memory descriptors reach past the kernel's "
             "memory, which ends at 0x402013ff; 'roottask-shared-page.elf' lies behind it\n",
             PROMPT], absent=["Starting kernel"],
        plan=dict(kind="failure-path", zo_run_status=2,
                  message="Kernel info page at 0x40201000: its memory descriptors reach past the "
                          "kernel's memory, which ends at 0x402013ff; 'roottask-shared-page.elf' "
                          "lies behind it")),
    # Reservations in QEMU's own tree: an entry of the reservation block at
    # the module address is reserved memory, and the modules move above
    # it; a reserved-memory child without "ranges" to translate it is named
    # in a warning, and the modules go where it lies.
    "memreserve_at_module_address": scenario(
        kargs=RAM_1G + " modaddr=0x41200000",
        tree=lambda dts: dts.replace("/ {", "/memreserve/ 0x41100000 0x100000;\n/ {", 1),
        log=["    [ 41100000,  411fffff] {   100000} Arch   memreserve\n", PASSED]),
    "reserved_memory_without_ranges": scenario(
        kargs=RAM_1G,
        tree=lambda dts: dts[:dts.rindex("};")]
        + "\treserved-memory {\n\t\t#address-cells = <2>;\n\t\t#size-cells = <2>;\n"
          "\t\tfw@41100000 { reg = <0x0 0x41100000 0x0 0x100000>; };\n\t};\n"
        + dts[dts.rindex("};"):],
        log=["  WARNING: DT[fw@41100000]: reserved range 0x41100000 of size 0x100000 not taken: "
             "no \"ranges\" in reserved-memory.\n", "  Moving up to 6 modules behind 41100000\n",
             PASSED]),
    "el2_kernel_at_el1": scenario(kernel="zo-kernel-hyp.elf", kargs=RAM_1G, status=2,
                                  log=["Kernel requires EL2 (virtualization) but running in EL1.\n",
                                       PROMPT], absent=["Starting kernel"]),
    "el2_kernel_virtualization": scenario(kernel="zo-kernel-hyp.elf", run=["--el2"],
                                          kargs=RAM_1G, firmwares=BOTH,
                                          log=["stand-in kernel (arm:hyp) at EL2", PASSED]),
    # With EL2 the tree's "/psci" says "smc": the restart must take that
    # conduit (a hypervisor call would trap into the loader's own level).
    "el2_failure_resets": scenario(kernel="zo-kernel-smmu.elf", kargs=RAM_1G, firmwares=BOTH,
                                   status=2, run=["--el2", "--reset-on-failure"],
                                   log=["Error: Microkernel uses SMMU-v3"] + FAILURE,
                                   absent=["Unexpected exception"],
                                   stderr=["zo-run: failure path (reset)"]),
    "no_root_pager": scenario(zeltor=False, kargs=RAM_1G + " nozeltor",
                              log=["  WARNING: No zeltor module for node 0 -- setup might not boot!\n",
                                   "  Zeltor config    node: 0   ip:00000000\n", PASSED]),
    "roottask_relocated": scenario(attrs=[("roottask", "reloc 1")], kargs=RAM_1G + " reloc",
                                   firmwares=BOTH,
                                   log=["root task relocated", PASSED],
                                   absent=["  Roottask config  node: 0   ip:40280000\n"]),
    "modules_100": scenario(modules=100, module_bytes=(64 << 20) // 100, timeout=240,
                            firmwares=BOTH,
                            kargs=RAM_1G, log=["100 modules with checksums", PASSED]),
    # The reset ends the failure path from every stage of the boot, at EL1
    # and EL2, with and without a console ("-noserial": nothing printed, no
    # key awaited, the reset at once, so zo-run sees a plain reset). A hang
    # is a time-out, so the time-outs are short. Damage found while the
    # image's module information is located (before the command line and
    # the tree are read) is in damaged_images.py.
    "reset_after_option_panic": scenario(cmdline="-modaddr 0xffffffffffffffff", kargs=RAM_1G,
                                         image=misread_cmdline_image,
                                         status=2, run=["--reset-on-failure"], timeout=30,
                                         firmwares=BOTH,
                                         log=["Bogus '-modaddr 0xffffffffffffffff' parameter\n\n"]
                                         + FAILURE, stderr=["zo-run: failure path (reset)"]),
    "reset_after_option_panic_noserial": scenario(cmdline="-noserial -modaddr 0xffffffffffffffff",
                                                  image=misread_cmdline_image,
                                                  kargs=RAM_1G, status=5, timeout=30,
                                                  log=["EFI Zo::Bootstrap"],
                                                  absent=["Bogus", "Key press reboots"],
                                                  stderr=["zo-run: machine reset"]),
    "reset_after_kernel_check_noserial": scenario(kernel="zo-kernel-smmu.elf", cmdline="-noserial",
                                                  kargs=RAM_1G, status=5, timeout=30,
                                                  log=["EFI Zo::Bootstrap"],
                                                  absent=["Error: Microkernel", "Key press reboots"],
                                                  stderr=["zo-run: machine reset"]),
    # An exception in the loader itself, just before the jump: presetting
    # RAM that "-mem=" names but the machine lacks. The report names the
    # loader's image base, and zo-run names the loader's code at ELR and LR:
    # the block fill's loop and the fill that called it.
    "reset_after_loader_exception": scenario(cmdline=PRESET_ABSENT_RAM, kargs=SMALL_RAM, status=2,
                                             run=SMALL_MACHINE + ["--reset-on-failure"],
                                             timeout=60,
                                             firmwares=BOTH,
                                             log=LOADER_EXCEPTION + FAILURE,
                                             stderr=["zo-run: ELR ",
                                                     " in the loader: Copy_stream::fill(",
                                                     "server/src/ARCH-arm64/format/copy_stream.cc:",
                                                     "zo-run: LR ", " in the loader: Copy::fill(",
                                                     "server/src/format/lib/copy.cc:",
                                                     "zo-run: failure path (reset)"]),
    "reset_after_loader_exception_el2": scenario(cmdline=PRESET_ABSENT_RAM, kargs=SMALL_RAM,
                                                 run=SMALL_MACHINE
                                                 + ["--el2", "--reset-on-failure"], status=2,
                                                 timeout=60, firmwares=BOTH,
                                                 log=LOADER_EXCEPTION + FAILURE,
                                                 stderr=["zo-run: failure path (reset)"]),
    "reset_after_loader_exception_noserial": scenario(cmdline="-noserial " + PRESET_ABSENT_RAM,
                                                      kargs=SMALL_RAM, status=5, timeout=60,
                                                      run=SMALL_MACHINE,
                                                      firmwares=BOTH,
                                                      log=["EFI Zo::Bootstrap"],
                                                      absent=["Unexpected exception", "Presetting"],
                                                      stderr=["zo-run: machine reset"]),
    # After the jump: the kernel's own fault, reported by the loader's
    # vectors.
    "reset_after_kernel_fault_noserial": scenario(cmdline="-noserial",
                                                  kargs=RAM_1G + " noserial fault", status=5,
                                                  timeout=30,
                                                  log=["zo-kernel: reading an unmapped address"],
                                                  absent=["Unexpected exception", "Key press"],
                                                  stderr=["zo-run: machine reset"]),
    # A kernel fault reaches the loader's vectors, which report it and end
    # in the failure path: key, "Rebooting.", reset.
    "failure_reboots_after_key": scenario(kargs=RAM_1G + " fault", status=2, firmwares=BOTH,
                                          run=["--reset-on-failure"],
                                          log=["zo-kernel: reading an unmapped address",
                                               "Unexpected exception: synchronous",
                                               "(data abort)  FAR: 0000010000000000",
                                               "  ELR: ", "Unexpected exception\n"] + FAILURE,
                                          stderr=["zo-run: ELR 00000000402",
                                                  " in the kernel zo-kernel.elf: kernel_main+",
                                                  "guests/kernel/kernel.c:",
                                                  "zo-run: failure path (reset)"]),
    # No room above "-modaddr" for the modules: the report's first line is
    # the failure's message, not the region dumps after it.
    "modules_no_room": scenario(cmdline="-modaddr 0x3ffff000", kargs=RAM_1G, status=2,
                                run=["--reset-on-failure"], timeout=30,
                                log=["fatal: could not find free RAM region for modules\n",
                                     "Regions of list 'regions'"] + FAILURE,
                                absent=["Starting kernel"],
                                plan=dict(kind="failure-path", zo_run_status=2,
                                          message="fatal: could not find free RAM region for "
                                                  "modules")),
    "modules_no_room_noserial": scenario(cmdline="-noserial -modaddr 0x3ffff000", kargs=RAM_1G,
                                         status=5, timeout=30, log=["EFI Zo::Bootstrap"],
                                         absent=["fatal:", "Key press reboots"],
                                         stderr=["zo-run: machine reset"],
                                         plan=dict(kind="failure-path", zo_run_status=5,
                                                   console=False)),
    # RAM that "-mem=" names far above the machine's, where the plan on the
    # host may have memory of its own: presetting reaches it after the
    # machine's own 64 MiB.
    "preset_ram_far_above": scenario(cmdline="-mem=64M@0x40000000 -mem=64M@0xf0000000000 "
                                     "-presetmem=0x41", kargs=RAM_1G, status=2,
                                     run=["--reset-on-failure"], timeout=60,
                                     log=["Presetting memory      f0000000000 -      f0003ffffff",
                                          "(data abort)  FAR: 00000f0000000000\n"] + FAILURE,
                                     plan=dict(kind="data-abort", zo_run_status=2,
                                               fault_address=0xf0000000000)),
    # RAM past the processor's 44-bit physical addresses: the loader's
    # tables cannot map it, so it leaves the RAM list and nothing is placed
    # or preset there.
    "ram_past_physical_addresses": scenario(
        cmdline="-mem=64M@0x40000000 -mem=64M@0x7f0000000000 -presetmem=0x41",
        kargs="ram=0x40000000+0x4000000 preset=0x41", timeout=60,
        log=["  WARNING: RAM 00007f0000000000 - 00007f0003ffffff lies beyond the loader's "
             "translation tables, not used\n", PASSED],
        absent=["Presetting memory     7f0000000000"]),
    # EDK2 does not come up with less than 128 MiB; U-Boot does.
    "ram_64m": scenario(run=["--mem", "64"], kargs="ram=0x40000000+0x4000000", firmwares=BOTH,
                        status=6, log=[], timeout=60, absent=["Zo Bootstrapper"],
                        stderr=["zo-run: firmware failure: firmware exception"],
                        plan=dict(kind="firmware-failure", zo_run_status=6),
                        per_firmware={UBOOT: dict(status=0, log=["  Total RAM: 64MB\n", PASSED],
                                                  absent=[], stderr=[], plan=None)}),
    # The firmware's own failures: an exception in an image that is not
    # the loader, and an image that does not fit in RAM.
    "firmware_exception": scenario(image=tiny_efi_image, status=6, firmwares=BOTH, log=[],
                                   absent=["Zo Bootstrapper"], timeout=60,
                                   stderr=["zo-run: firmware failure: firmware exception ("],
                                   per_firmware={
                                       EDK2: dict(log=["Synchronous Exception at 0x"]),
                                       UBOOT: dict(log=['"Synchronous Abort" handler, esr '])}),
    "image_too_big": scenario(modules=1, module_bytes=200 << 20, run=["--mem", "256"],
                              status=6, firmwares=BOTH, log=[], timeout=60,
                              absent=["Zo Bootstrapper"],
                              stderr=["zo-run: firmware failure: the firmware did not start "
                                      "the image"],
                              plan=dict(kind="firmware-failure", zo_run_status=6),
                              per_firmware={
                                  # With room to read the file but not to load it.
                                  EDK2: dict(run=["--mem", "400"],
                                             log=["BdsDxe: failed to load Boot0001",
                                                  "UEFI Interactive Shell"],
                                             stderr=["zo-run: firmware failure: the firmware did "
                                                     "not start the image and entered the EFI "
                                                     "shell (Out of Resources)"]),
                                  UBOOT: dict(log=["Failed to load 'efi/boot/bootaa64.efi'",
                                                   "\n=> "])}),
}


def segment_addrs(elf_path):
    """Physical address of the first program header of each type."""
    with open(elf_path, "rb") as f:
        elf = f.read()
    phoff = int.from_bytes(elf[32:40], "little")
    phnum = int.from_bytes(elf[56:58], "little")
    addrs = {}
    for i in range(phnum):
        ph = elf[phoff + 56 * i:phoff + 56 * (i + 1)]
        addrs.setdefault(int.from_bytes(ph[0:4], "little"), int.from_bytes(ph[24:32], "little"))
    return addrs


def make_modules(s, work):
    rng = random.Random(1)
    lines = []
    for i in range(s["modules"]):
        # Sizes vary around the mean so that placement sees odd ends.
        size = s["module_bytes"] + (rng.randrange(-512, 512) if s["modules"] > 1 else 0)
        data = rng.randbytes(size)
        name = f"mod{i:03d}.bin"
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        lines.append(f"module {name} ck=0x{zlib.crc32(data):08x}")
    return lines


def build_image(s, bindir, work):
    mods = make_modules(s, work)
    entries = 1 + (1 if s["zeltor"] else 0) + 1 + len(mods) + 1
    kargs = s["kargs"] + f" mods={entries}"
    lines = []
    if s["cmdline"]:
        lines.append(f"cmdline {s['cmdline']}")
    lines.append(f"kernel {os.path.join(bindir, s['kernel'])} {kargs}")
    if s["zeltor"]:
        lines.append(f"zeltor {os.path.join(bindir, 'zeltor.elf')}")
    lines.append(f"roottask {os.path.join(bindir, s['roottask'])}")
    lines += mods
    # An attribute goes after the first line of its kind ("module": the
    # first generated module).
    for kind, attr in s["attrs"]:
        idx = next(i for i, l in enumerate(lines) if l.startswith(kind + " "))
        lines.insert(idx + 1, f"attr {attr}")
    return pack(bindir, lines, work, "boot")


def pack(bindir, lines, work, name):
    """Writes the manifest lines to WORK/NAME.manifest and packs WORK/NAME.efi
    with zo-image; returns the image's path."""
    manifest = os.path.join(work, name + ".manifest")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")
    image = os.path.join(work, name + ".efi")
    subprocess.run([os.path.join(bindir, "zo-image"), "build", "--loader",
                    os.path.join(bindir, "bootstrap.efi"), "--manifest", manifest, "-o", image],
                   check=True)
    return image


def png_pixels(path):
    """Decodes an 8-bit RGB PNG (what QEMU's screendump writes); returns
    width, height and a pixel look-up."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0), "not 8-bit RGB, non-interlaced"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride, bpp = width * 3, 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        filt, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if filt == 1:
                line[x] = (line[x] + a) & 0xFF
            elif filt == 2:
                line[x] = (line[x] + b) & 0xFF
            elif filt == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif filt == 4:
                p_, pa, pb, pc = a + b - c, 0, 0, 0
                pa, pb, pc = abs(p_ - a), abs(p_ - b), abs(p_ - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prev = line
    return width, height, lambda x, y: tuple(rows[y][3 * x:3 * x + 3])


def check_screenshot(path, size, pattern, checks):
    if not os.path.exists(path):
        checks.fail("no screenshot")
        return
    w, h, px = png_pixels(path)
    if (w, h) != size:
        checks.fail(f"screenshot is {w}x{h}, want {size[0]}x{size[1]}")
        return
    if not pattern:
        return
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
            (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    for i, colour in enumerate(bars):
        for y in (0, h // 2, h - 1):
            got = px(w * i // 8 + w // 16, y)
            checks.check(got == colour, f"bar {i} at row {y}: {got}, want {colour}")


def boot(image, bindir, args, timeout, firmware=EDK2):
    """Boots an image with zo-run; returns its status, the serial log (LF
    line ends), its standard error and the seconds it took. zo-run, like
    the scripts here, needs the standard library alone: -S spares each
    start the site-packages and their start-up hooks."""
    cmd = [sys.executable, "-S", os.path.join(bindir, "zo-run"), image, "--firmware", firmware,
           "--timeout", str(timeout)] + args
    t0 = time.monotonic()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    took = time.monotonic() - t0
    return (p.returncode, p.stdout.decode("latin-1").replace("\r\n", "\n"),
            p.stderr.decode("latin-1"), took)


def boot_on_terminal(image, bindir, args, timeout, firmware, typed):
    """Boots an image with zo-run on a pseudo-terminal, typing each
    (text, keys) pair's keys once its text has appeared; returns what
    boot() does, with standard error in the log (a terminal has one
    output)."""
    cmd = [sys.executable, "-S", os.path.join(bindir, "zo-run"), image, "--firmware", firmware,
           "--timeout", str(timeout)] + args
    t0 = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(cmd[0], cmd)
    out, typed = b"", list(typed)
    while True:
        ready, _, _ = select.select([fd], [], [], timeout + 30)
        if not ready:
            os.kill(pid, 9)
            break
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        out += data
        if typed and typed[0][0].encode() in out:
            os.write(fd, typed.pop(0)[1].encode())
    _, status = os.waitpid(pid, 0)
    took = time.monotonic() - t0
    # The terminal adds its own CR to each line end.
    log = re.sub("\r+\n", "\n", out.decode("latin-1"))
    return os.waitstatus_to_exitcode(status), log, log, took


def expect_in_order(log, lines, checks):
    pos = 0
    for line in lines:
        at = log.find(line, pos)
        if checks.check(at >= 0, f"missing (in order): {line!r}"):
            pos = at + len(line)


def expect_absent(log, lines, checks):
    for line in lines:
        checks.check(line not in log, f"unexpected: {line!r}")


# zo-run's statuses for a boot the loader ended: in the kernel (which powers
# off), in the failure path, and in the failure path without a console.
LOADER_ENDINGS = (0, 2, 5)

def machine_options(bindir):
    """zo-run's options that shape the machine, as zo-image machine's table
    names them, and whether each takes a value (True), none (False) or one
    only when a size follows (None)."""
    table = json.loads(subprocess.run([os.path.join(bindir, "zo-image"), "machine", "--options"],
                                      check=True, stdout=subprocess.PIPE).stdout)
    return {o["name"]: (False if o["argument"] is None else
                        None if o["argument"].startswith("[") else True) for o in table}


def loader_log(log):
    """The boot log from the loader's first line on; empty without it."""
    at = log.find(LOADER_START)
    return log[at:] if at >= 0 else ""


def plan_args(run_args, bindir):
    """The machine options of a zo-run command line, for zo-image plan; QEMU's
    own arguments after "--" go along (zo-run passes them when QEMU writes
    the tree)."""
    out, i = [], 0
    if "--" in run_args:
        at = run_args.index("--")
        return plan_args(run_args[:at], bindir) + run_args[at:]
    machine = machine_options(bindir)
    while i < len(run_args):
        a = run_args[i]
        takes = machine.get(a, "other")
        if takes == "other":
            i += 2 if a in ("--key-after", "--timeout", "--screenshot", "--screenshot-at") else 1
            continue
        out.append(a)
        if takes or (takes is None and i + 1 < len(run_args) and "x" in run_args[i + 1]
                     and not run_args[i + 1].startswith("-")):
            out.append(run_args[i + 1])
            i += 1
        i += 1
    return out


def boot_window(log):
    """The loader's part of a boot log that a plan predicts: from the first
    RAM line (or, when the boot ends before it, from after the build line)
    to the "Starting kernel" line or the failure path's prompt (where zo-run
    stops unless it answers the prompt)."""
    lines = log.split("\n")
    start = next((i for i, l in enumerate(lines) if l.startswith("  RAM: ")), None)
    if start is None:
        start = next((i + 1 for i, l in enumerate(lines) if l.startswith("  Build: #")),
                     len(lines))
    end = next((i for i in range(start, len(lines))
                if lines[i].startswith("  Starting kernel ") or "Key press reboots..." in lines[i]),
               len(lines) - 1)
    return lines[start:end + 1]


def run_plan(bindir, image, args):
    """zo-image plan --json: its status, its report (None unless it planned)
    and its standard error."""
    p = subprocess.run([os.path.join(bindir, "zo-image"), "plan", image, "--json"] + args,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = p.stderr.decode(errors="replace")
    if p.returncode not in (0, 1, 2, 5, 6) or (p.returncode != 1) != bool(p.stdout):
        raise RuntimeError(f"zo-image plan ended with {p.returncode}: {err}")
    return p.returncode, json.loads(p.stdout) if p.stdout else None, err


def real_load_addr(bindir, image, log):
    """The load address the real boot had: where it found a module, less
    that module's offset in the file (zo-image info --json)."""
    for line in log.split("\n"):
        if line.startswith("  moving module "):
            index, first = int(line.split()[2]), int(line.split("{ ")[1].split("-")[0], 16)
            p = subprocess.run([os.path.join(bindir, "zo-image"), "info", "--json", image],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if not p.stdout:
                return None
            modules = json.loads(p.stdout)["modules"]
            return first - next(m for m in modules if m["index"] == index)["offset"]
    return None


# zo-run's status when the firmware did not start the image.
FIRMWARE_FAILED = 6


def check_plan(bindir, image, run_args, log, status, checks, fw=EDK2, plan_extra=()):
    """zo-image plan with the boot's machine must foretell how the boot
    ends: the firmware's refusal where the plan says it knows it, else,
    with the boot's load address, the boot's own log line for line and its
    ending. The measured default load address must be the boot's. Nothing
    to compare when neither the firmware nor the loader ended the boot
    (QEMU was stopped, time ran out), or when the plan says it cannot know."""
    # Options of the plan's own go before QEMU's arguments ("--").
    args = ["--firmware", fw] + list(plan_extra) + plan_args(run_args, bindir)
    plan_status, plan, err = run_plan(bindir, image, args)
    if plan_status == FIRMWARE_FAILED or status == FIRMWARE_FAILED:
        if plan_status != status and plan_status != 1:
            checks.fail(f"plan predicts zo-run status {plan_status}, the boot ended with {status}")
        return plan
    if status not in LOADER_ENDINGS:
        return None
    load = real_load_addr(bindir, image, log)
    if plan and load is not None and load != plan["assumed"]["load_addr"]:
        checks.fail(f"plan's measured load address {plan['assumed']['load_addr']:#x}, "
                    f"the boot's {load:#x}")
    # The plan at the measured address is already the plan at the boot's
    # own: only another address needs a plan of its own.
    if load is not None and (plan is None or load != plan["assumed"]["load_addr"]):
        plan_status, plan, err = run_plan(bindir, image, ["--load-addr", hex(load)] + args)
    if plan is None:
        checks.fail(f"zo-image plan refused the boot's machine: {err.strip()}")
        return None
    # The boot's log is zo-run's plain text; the plan's is the loader's own.
    sys.dont_write_bytecode = True
    sys.path.insert(0, bindir)
    from zorun.console import clean
    planned = clean("\n".join(plan["log"]).encode("latin-1", errors="replace")).decode("latin-1")
    want, got = boot_window(log), boot_window(planned)
    outcome = plan["outcome"]
    if "absent_ram" in outcome:
        # The plan stopped once the RAM list was known, before the boot went on.
        want = want[:len(got)]
    if outcome["kind"] == "data-abort":
        # The plan ends where the fault is; the board goes on with its report.
        report = next((i for i, l in enumerate(want) if l.startswith("Unexpected exception")),
                      len(want))
        want = want[:report]
        # The report's own line feed ends the last line of the log.
        if want and want[-1] == "" and (not got or got[-1] != ""):
            want = want[:-1]
        far = f"FAR: {outcome['fault_address']:016x}"
        if "Unexpected exception" in log and far not in log:
            checks.fail(f"plan predicts a data abort at {far}, the boot reports another")
    for i in range(max(len(want), len(got))):
        w = want[i] if i < len(want) else "<nothing>"
        g = got[i] if i < len(got) else "<nothing>"
        if w != g:
            checks.fail(f"plan differs at line {i} of the boot window: {g!r}, the boot: {w!r}")
            break
    if outcome["kind"] != "kernel" and status != outcome["zo_run_status"]:
        checks.fail(f"plan predicts {outcome['kind']} (zo-run status "
                    f"{outcome['zo_run_status']}), the boot ended with {status}")
    # Before the loader's console takes over, the firmware's line ends put
    # a carriage return at the start of the next line.
    if outcome["kind"] == "failure-path" and outcome["message"] and \
            outcome["message"] not in [line.lstrip("\r") for line in log.split("\n")]:
        checks.fail(f"plan's failure {outcome['message']!r} not in the boot log")
    return plan


def report(log, err, checks, took):
    """A scenario's verdict: its log (and on a failure zo-run's standard
    error) after the failed checks, the time it took, the closing line."""
    if checks.failed or os.environ.get("ZO_SHOW_LOG"):
        sys.stdout.write(log)
    if checks.failed:
        sys.stdout.write(err)
    print(f"{checks.name}: booted in {took:.1f} s")
    return checks.finish()


def names(scenarios):
    """The test names of a table: NAME.FIRMWARE for each firmware of a row."""
    return [f"{name}.{fw}" for name, s in scenarios.items()
            for fw in s.get("firmwares", (EDK2,))]


def for_firmware(s, fw):
    """The row as it holds under one firmware."""
    s = dict(s)
    s.update(s.pop("per_firmware", {}).get(fw, {}))
    return s


def edited_tree(s, bindir, work):
    """The tree QEMU makes for the row's machine, through the row's edit:
    the QEMU arguments that hand it to the machine."""
    dumped, edited = os.path.join(work, "qemu.dtb"), os.path.join(work, "edited.dtb")
    subprocess.run([sys.executable, "-S", os.path.join(bindir, "zo-run"), "--dump-dtb", dumped]
                   + plan_args(s["run"], bindir), check=True)
    dts = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", dumped], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", edited],
                   input=s["tree"](dts).encode(), check=True)
    return ["-dtb", edited] if "--" in s["run"] else ["--", "-dtb", edited]


def run(name, bindir, fw):
    s = for_firmware(SCENARIOS[name], fw)
    with tempfile.TemporaryDirectory(prefix=f"zo-qemu-{name}-") as work:
        if s["tree"]:
            s = dict(s, run=s["run"] + edited_tree(s, bindir, work))
        image = (s["image"] or build_image)(s, bindir, work)
        args = list(s["run"])
        shot = os.path.join(work, "screen.png")
        if s["screenshot"]:
            args += ["--screenshot", shot]
        if s["terminal"]:
            status, log, err, took = boot_on_terminal(image, bindir, args, s["timeout"], fw,
                                                      s["terminal"])
        else:
            status, log, err, took = boot(image, bindir, args, s["timeout"], fw)
        keep = os.environ.get("ZO_BOOT_LOG_DIR")
        if keep:
            with open(os.path.join(keep, f"{name}.{fw}.log"), "w", encoding="latin-1") as f:
                f.write(log)
        checks = Checks(f"{name}.{fw}")
        checks.check(status == s["status"], f"zo-run status {status}, want {s['status']}")
        segs = segment_addrs(os.path.join(bindir, s["kernel"]))
        expect_in_order(log, [line.replace("{kip:#x}", f"{segs.get(16, 0):#x}")
                                  .replace("{kopt:#x}", f"{segs.get(17, 0):#x}")
                              for line in s["log"]], checks)
        expect_absent(log, s["absent"], checks)
        for line in s["stderr"]:
            checks.check(line in err, f"missing on stderr: {line!r}")
        if s["screenshot"]:
            check_screenshot(shot, s["screenshot"], s["pattern"], checks)
        plan = check_plan(bindir, image, s["run"], log, status, checks, fw)
        for key, want in (s["plan"] or {}).items():
            got = plan["outcome"].get(key) if plan else None
            checks.check(got == want, f"plan's outcome {key}: {got!r}, want {want!r}")
        return report(log, err, checks, took)


def main(scenarios=None, run_one=None):
    """Command line shared by the scenario scripts: --list, or --bin DIR
    NAME.FIRMWARE."""
    scenarios = scenarios if scenarios is not None else SCENARIOS
    run_one = run_one or run
    p = argparse.ArgumentParser()
    p.add_argument("--bin", help="folder with bootstrap.efi, zo-image, zo-run and the guests")
    p.add_argument("--list", action="store_true")
    p.add_argument("name", nargs="?")
    a = p.parse_args()
    if a.list:
        print("\n".join(names(scenarios)))
        return 0
    if a.name not in names(scenarios) or not a.bin:
        p.error("need --bin and one of: " + ", ".join(names(scenarios)))
    name, fw = a.name.rsplit(".", 1)
    return run_one(name, os.path.abspath(a.bin), fw)


if __name__ == "__main__":
    sys.exit(main())
