#!/usr/bin/env python3
"""Boots hand-damaged boot images on QEMU's Arm virt machine, one CTest test
per damage. Each image is built like the boot scenarios' (zo-image in a
temporary folder), damaged by damage_image.py, and booted with zo-run, which
answers the failure path's key. A scenario passes when the loader prints
its message and the failure path, the machine resets after the key, and
neither the kernel starts nor the firmware reports an exception; or, for a
damage the loader must survive, when the stand-in kernel's checks pass
(its module checksums, descriptors and entries).

  damaged_images.py --bin DIR NAME     run one scenario
  damaged_images.py --list             print the scenario names
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage_image  # noqa: E402
import scenarios  # noqa: E402

FAILURE = ["\nKey press reboots...\n", "Rebooting.\n"]
# A crash, a firmware exception report or a started kernel is never the
# right ending.
NEVER = ["Starting kernel", "Unexpected exception", "Synchronous Exception", "SError",
         "zo-kernel:", "ASSERT"]


# The message names the address of the first record out of bounds.
INFO_DAMAGE = ["EFI Zo::Bootstrap", "Boot image damaged: ",
               " lies outside the module information\n"]


def damaged(damage, log, attrs=(), modules=2, cmdline="", run=(), timeout=60,
            firmwares=(scenarios.EDK2,), boots=False, module_bytes=20000, probe=False,
            dtb=None):
    return dict(damage=damage, log=log, attrs=list(attrs), modules=modules, cmdline=cmdline,
                run=list(run), timeout=timeout, firmwares=firmwares, boots=boots,
                module_bytes=module_bytes, probe=probe, dtb=dtb)


def survived(damage, log, **kw):
    """A damage after which the boot must go on and hand over sound data."""
    return damaged(damage, log + [scenarios.PASSED], boots=True, **kw)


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
    # The area's end bounds every read of the boot image.
    "damaged_area_end_zero": damaged(
        "area_end_zero", ["Boot image damaged: area end 0 not above the area start "]),
    "damaged_area_end_below_start": damaged(
        "area_end_below_start", ["Boot image damaged: area end ", " not above the area start "]),
    "damaged_area_end_past_image": damaged(
        "area_end_past_image", ["Boot image damaged: area end ", " past the loaded image's end "]),
    # Payloads at odd offsets in one page and "-modaddr" at that page: the
    # move and its page-tail fill must not reach a payload not yet moved.
    # The plan says where the undamaged image is loaded.
    "damaged_small_payloads_in_one_page": survived(
        "small_payloads_in_one_page", ["  Moving up to 6 modules behind "],
        modules=3, module_bytes=600, cmdline="-modaddr 0x00000000", probe=True),
    # Every 1 KiB block a used byte lies in is reported to the kernel.
    "damaged_one_byte_and_block_edge_modules": survived(
        "one_byte_and_block_edge_modules", ["  moving module 03 {", "} [1]\n",
                                            "  moving module 04 {", "} [1025]\n"]),
    "damaged_kernel_entry_behind_moved_segment": damaged(
        "kernel_entry_behind_moved_segment",
        ["  Loading zo-kernel.elf\n",
         "Entry 40200000 of zo-kernel.elf lies in none of its loaded segments\n"]),
    "damaged_roottask_paddr_apart_from_vaddr": damaged(
        "roottask_paddr_apart_from_vaddr",
        ["  Loading roottask.elf (offset ", " of roottask.elf lies in none of its loaded segments\n"],
        attrs=[("roottask", "reloc 1")]),
    # A damaged device tree (QEMU's own, given back with -dtb): refused
    # before libfdt walks it, and without a tree the boot ends.
    "damaged_dt_name_past_strings": damaged(
        None, ["DT: FDT sanity check failed: FDT_ERR_BADSTRUCTURE (-11)\n",
               "This platform needs a device tree, please provide one.\n"],
        dtb="dt_name_past_strings"),
    # A tree with more nodes than the node list's own arrays hold: the list
    # moves below the tree's copy, recorded there, and the boot goes on.
    "tree_past_the_node_list": survived(
        None, ["Regions of list 'regions'\n", "} Boot   dt_list\n", "} Root   dtb\n"],
        dtb="dt_past_the_node_list"),
    # The header and records behind the payloads, with "-modaddr" on them:
    # the modules are packed past them, and the kernel's checksums match.
    "damaged_info_behind_payloads": survived(
        "info_behind_payloads", ["  Moving up to 6 modules behind "], modules=3, module_bytes=600,
        cmdline="-modaddr 0x00000000", probe=True, firmwares=scenarios.BOTH),
    # An entry in a segment's cleared tail: nothing of the file was copied
    # there.
    **{f"damaged_{name}_entry_in_cleared_tail": damaged(
        f"{name}_entry_in_cleared_tail",
        [f"  Loading {elf}\n", "Entry ", f" of {elf} lies in none of its loaded segments\n"])
       for name, elf in (("kernel", "zo-kernel.elf"), ("zeltor", "zeltor.elf"),
                         ("roottask", "roottask.elf"))},
    "damaged_overlapping_images": damaged(
        "overlapping_images",
        ["  Scanning zo-kernel.elf\n", "  Scanning zeltor.elf\n",
         "  New region for list regions:\t", "  overlaps with:         \t",
         "Regions of list 'regions'", "region overlap\n"]),
}


def load_base(image, bindir, fw):
    """Where the firmware loads the image: the plan's measured place for
    it. The boot of the damaged image holds the plan to it (check_plan:
    its measured load address against the boot's), so a wrong place fails
    the scenario rather than damaging another layout unseen."""
    status, plan, err = scenarios.run_plan(bindir, image, ["--firmware", fw])
    if plan is None or plan["assumed"]["load_addr"] is None:
        raise SystemExit(f"zo-image plan does not place the undamaged image ({status}): {err}")
    return plan["assumed"]["load_addr"]


def build(s, bindir, work, fw):
    base = scenarios.scenario(kargs=scenarios.RAM_1G, modules=s["modules"], attrs=s["attrs"],
                              module_bytes=s["module_bytes"], cmdline=s["cmdline"])
    image = scenarios.build_image(base, bindir, work)
    out = os.path.join(work, "damaged.efi")
    damage_image.damage(image, out, s["damage"], bindir,
                        load_base(image, bindir, fw) if s["probe"] else None)
    return out


def check_refusal(bindir, image, checks):
    """The plan refuses the image exactly when zo-image verify does."""
    zo_image = os.path.join(bindir, "zo-image")
    verify = subprocess.run([zo_image, "verify", image]).returncode
    p = subprocess.run([zo_image, "plan", image, "--json"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    refused = p.returncode == 1 and b"zo-image verify refuses it" in p.stderr
    if refused != (verify == 1):
        checks.fail(f"zo-image verify ended with {verify}, the plan with {p.returncode}: "
                    f"{p.stderr.decode(errors='replace').strip()}")


def run(name, bindir, fw):
    s = SCENARIOS[name]
    with tempfile.TemporaryDirectory(prefix=f"zo-qemu-{name}-") as work:
        image = build(s, bindir, work, fw)
        qemu = []
        if s["dtb"]:
            # QEMU dumps the tree it would give the machine and stops.
            tree, bad = os.path.join(work, "virt.dtb"), os.path.join(work, "damaged.dtb")
            status, _, err, _ = scenarios.boot(image, bindir, ["--dump-dtb", tree], 30, fw)
            if status != 0:
                raise SystemExit(f"{name}.{fw}: zo-run --dump-dtb ended with {status}: {err}")
            damage_image.damage_dtb(tree, bad, s["dtb"])
            qemu = ["--", "-dtb", bad]
        status, log, err, took = scenarios.boot(image, bindir,
                                                ["--reset-on-failure"] + s["run"] + qemu,
                                                s["timeout"], fw)
        checks = scenarios.Checks(name)
        if s["boots"]:
            checks.check(status == 0,
                         f"zo-run status {status}, want 0 (the kernel reported success)")
            scenarios.expect_in_order(log, s["log"], checks)
            scenarios.expect_absent(log, ["FAIL:", "bad bytes in", "Unexpected exception"],
                                    checks)
        else:
            checks.check(status == 2, f"zo-run status {status}, want 2 (failure path)")
            checks.check("zo-run: failure path (reset)" in err,
                         "the machine did not reset after the key")
            scenarios.expect_in_order(log, s["log"] + FAILURE, checks)
            scenarios.expect_absent(log, NEVER, checks)
        check_refusal(bindir, image, checks)
        scenarios.check_plan(bindir, image, s["run"] + qemu, log, status, checks, fw,
                             ["--unverified"])
        return scenarios.report(log, err, checks, took)


if __name__ == "__main__":
    sys.exit(scenarios.main(SCENARIOS, run))
