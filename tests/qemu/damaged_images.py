#!/usr/bin/env python3
"""Boots hand-damaged boot images on QEMU's Arm virt machine, one CTest test
per damage. Each image is built like the boot scenarios' (zo-image in a
temporary folder), damaged by damage_image.py, and booted with zo-run, which
answers the failure path's key. A scenario passes when the loader prints
its message and the failure path, the machine resets after the key, and
neither the kernel starts nor the firmware reports an exception.

  damaged_images.py --bin DIR NAME     run one scenario
  damaged_images.py --list             print the scenario names
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage_image  # noqa: E402
import scenarios  # noqa: E402

FAILURE = ["\n\x1b[1mKey press reboots...\x1b[m\n", "Rebooting.\n"]
# A crash, a firmware exception report or a started kernel is never the
# right ending.
NEVER = ["Starting kernel", "Unexpected exception", "Synchronous Exception", "SError",
         "zo-kernel:", "ASSERT"]


# The message names the address of the first record out of bounds.
INFO_DAMAGE = ["EFI Zo::Bootstrap", "Boot image damaged: ",
               " lies outside the module information\n"]


def damaged(damage, log, attrs=(), modules=2, cmdline="", run=(), timeout=60,
            firmwares=(scenarios.EDK2,)):
    return dict(damage=damage, log=log, attrs=list(attrs), modules=modules, cmdline=cmdline,
                run=list(run), timeout=timeout, firmwares=firmwares)


SCENARIOS = {
    "damaged_truncated_kernel": damaged(
        "truncated_kernel",
        ["  Scanning zo-kernel.elf\n",
         "\nCould not gather load section infos (segment outside the image)\n"]),
    "damaged_phdr_offset_past_end": damaged(
        "phdr_offset_past_end",
        ["  Scanning zo-kernel.elf\n",
         "\nCould not gather load section infos (program headers outside the image)\n"]),
    "damaged_filesz_above_memsz": damaged(
        "filesz_above_memsz",
        ["  Scanning zo-kernel.elf\n",
         "\nCould not gather load section infos "
         "(segment larger in the file than in memory)\n"]),
    "damaged_zero_size_module": damaged(
        "zero_size_module",
        ["Module 3 'mod000.bin' empty, modules must not have zero size.\n"]),
    "damaged_attr_block_without_end": damaged(
        "attr_block_without_end",
        ["Boot image damaged: attribute block of module 2 'roottask.elf' has no end marker\n"],
        attrs=[("roottask", "nodes 0"), ("module", "nodes 0-3")]),
    "damaged_nodes_value_with_nul": damaged(
        "nodes_value_with_nul",
        ["Invalid 'nodes' range: 0\n", "No kernel module available\n"],
        attrs=[("kernel", "nodes 0-3")]),
    # Found while the module information is located: no tree and no command
    # line read yet, so "-noserial" cannot have taken effect, and the
    # reset's conduit comes from the exception level.
    "damaged_record_count": damaged(
        "record_count_past_area", INFO_DAMAGE, timeout=30, firmwares=scenarios.BOTH),
    "damaged_record_count_el2": damaged(
        "record_count_past_area", INFO_DAMAGE, run=["--el2"], timeout=30,
        firmwares=scenarios.BOTH),
    "damaged_record_count_noserial": damaged(
        "record_count_past_area", INFO_DAMAGE, cmdline="-noserial", timeout=30),
    "damaged_overlapping_images": damaged(
        "overlapping_images",
        ["  Scanning zo-kernel.elf\n", "  Scanning zeltor.elf\n",
         "  New region for list regions:\t", "  overlaps with:         \t",
         "Regions of list 'regions'", "region overlap\n"]),
}


def build(s, bindir, work):
    base = scenarios.scenario(kargs=scenarios.RAM_1G, modules=s["modules"], attrs=s["attrs"],
                              cmdline=s["cmdline"])
    image = scenarios.build_image(base, bindir, work)
    out = os.path.join(work, "damaged.efi")
    damage_image.damage(image, out, s["damage"])
    return out


def run(name, bindir, fw):
    s = SCENARIOS[name]
    with tempfile.TemporaryDirectory(prefix=f"zo-qemu-{name}-") as work:
        image = build(s, bindir, work)
        status, log, err, took = scenarios.boot(image, bindir, ["--reset-on-failure"] + s["run"],
                                                s["timeout"], fw)
        errors = []
        if status != 2:
            errors.append(f"zo-run status {status}, want 2 (failure path)")
        if "zo-run: failure path (reset)" not in err:
            errors.append("the machine did not reset after the key")
        scenarios.expect_in_order(log, s["log"] + FAILURE, errors)
        scenarios.expect_absent(log, NEVER, errors)
        return scenarios.report(name, log, err, errors, took)


if __name__ == "__main__":
    sys.exit(scenarios.main(SCENARIOS, run))
