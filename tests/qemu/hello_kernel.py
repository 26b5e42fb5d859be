#!/usr/bin/env python3
"""Builds examples/hello-kernel with its own Makefile and boots it, one CTest
test per machine. The example prints the registers it inherits, and those a
secondary CPU it starts arrives with; every row holds them to the entry
states docs/boot-protocol.md describes, so the document cannot drift from
the machine, and the memory descriptors it prints to those zo-image plan
reads back for the same machine.

  hello_kernel.py --bin DIR NAME.FIRMWARE    run one machine
  hello_kernel.py --list                     print the names
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402

EDK2, UBOOT = scenarios.EDK2, scenarios.UBOOT
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                       "hello-kernel")

# The kernel's line in the example's manifest.
KERNEL_LINE = "hello.elf greeting=hi"
# SCTLR bits: M, A, C, SA, WXN, I, EE.
M, A, C, SA, I, WXN, EE = 1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 12, 1 << 19, 1 << 25
# The example's screen: its fill and its border.
BLUE, WHITE = (0x20, 0x50, 0xa0), (0xff, 0xff, 0xff)
# HCR_EL2 bits: TGE, RW, E2H.
TGE, RW, E2H = 1 << 27, 1 << 31, 1 << 34


def machine(el, firmwares, sa, hcr_tge=False, gic3=False, cpus=1, drop=False):
    return dict(el=el, firmwares=firmwares, sa=sa, hcr_tge=hcr_tge, gic3=gic3, cpus=cpus,
                drop=drop)


# What the firmware leaves and the loader keeps differs in two places: SCTLR.SA
# (U-Boot clears it at EL2) and HCR_EL2.TGE (EDK2 sets it). With two CPUs the
# kernel starts the second and prints its entry state; with "drop" it goes
# down to EL1 first (its command line's "drop-to-el1").
SA_EL2, TGE_EL2 = {EDK2: True, UBOOT: False}, {EDK2: True, UBOOT: False}
MACHINES = {
    "hello_kernel_el1": machine(1, (EDK2, UBOOT), sa={EDK2: True, UBOOT: True}, cpus=2),
    "hello_kernel_el2": machine(2, (EDK2, UBOOT), sa=SA_EL2, hcr_tge=TGE_EL2, cpus=2),
    "hello_kernel_el2_gicv3": machine(2, (EDK2, UBOOT), sa=SA_EL2, hcr_tge=TGE_EL2, gic3=True),
    "hello_kernel_el2_drop_to_el1": machine(2, (EDK2, UBOOT), sa=SA_EL2, hcr_tge=TGE_EL2, cpus=2,
                                            drop=True),
}


def bits(value, lo, width):
    return (value >> lo) & ((1 << width) - 1)


def check_state(m, fw, regs, loader_lo, loader_hi, checks):
    def want(what, ok):
        if not ok:
            checks.fail(f"entry state: {what}")

    el = m["el"]
    sctlr = regs[f"SCTLR_EL{el}"]
    tcr = regs[f"TCR_EL{el}"]
    daif = regs["DAIF"]
    pa_range = bits(regs["ID_AA64MMFR0_EL1"], 0, 4)
    pa_bits = [32, 36, 40, 42, 44, 48][min(pa_range, 5)]
    want("MMU, data and instruction caches on", sctlr & (M | C | I) == M | C | I)
    want("no alignment checks, WXN or big-endian data", sctlr & (A | WXN | EE) == 0)
    want(f"SCTLR.SA as the firmware left it ({m['sa'][fw]})", bool(sctlr & SA) == m["sa"][fw])
    want("IRQ, FIQ and debug masked, SError unmasked", bits(daif, 6, 4) == 0b1011)
    want("SP_ELx", regs["SPSel"] == 1)
    want("counter frequency programmed (62.5 MHz)", regs["CNTFRQ_EL0"] == 62500000)
    want("MAIR: Device-nGnRE at 0, Normal write-back at 1", regs[f"MAIR_EL{el}"] == 0xff04)
    want("address space as wide as the physical addresses", 64 - bits(tcr, 0, 6) == max(pa_bits, 39))
    want("write-back, inner-shareable walks with 4 KiB granule",
         bits(tcr, 8, 2) == 1 and bits(tcr, 10, 2) == 1 and bits(tcr, 12, 2) == 3
         and bits(tcr, 14, 2) == 0)
    want("physical address size from PARange", bits(tcr, 32 if el == 1 else 16, 3) == pa_range)
    if el == 1:
        want("FP/SIMD not trapped (CPACR_EL1.FPEN 0b11)", bits(regs["CPACR_EL1"], 20, 2) == 3)
        want("no TTBR1 walks (EPD1)", tcr & (1 << 23))
        want("EL0 has no counter access (CNTKCTL_EL1 0)", regs["CNTKCTL_EL1"] == 0)
    else:
        hcr = regs["HCR_EL2"]
        want("FP/SIMD not trapped at EL2 (CPTR_EL2.TFP 0)", not regs["CPTR_EL2"] & (1 << 10))
        want("HCR_EL2: E2H and RW clear", hcr & (E2H | RW) == 0)
        want(f"HCR_EL2.TGE as the firmware left it ({m['hcr_tge'][fw]})",
             bool(hcr & TGE) == m["hcr_tge"][fw])
        want("EL1 physical counter and timer not trapped (CNTHCTL_EL2 3)",
             regs["CNTHCTL_EL2"] == 3)
        want("no virtual counter offset", regs["CNTVOFF_EL2"] == 0)
        if m["gic3"]:
            want("ICC_SRE_EL2: system registers enabled, EL1 access allowed",
                 regs.get("ICC_SRE_EL2") == 0xf)
        else:
            want("no GIC system registers with a GICv2", "ICC_SRE_EL2" not in regs)
    ram, dev = regs["block of the kernel"], regs["block of the UART"]
    xn = (1 << 53) | (1 << 54) if el == 1 else 1 << 54
    want("RAM: Normal, inner shareable, executable 1 GiB block",
         bits(ram, 0, 2) == 1 and bits(ram, 2, 3) == 1 and bits(ram, 8, 2) == 3
         and ram & (1 << 10) and not ram & ((1 << 53) | (1 << 54)))
    want("devices: Device-nGnRE, execute-never",
         bits(dev, 0, 2) == 1 and bits(dev, 2, 3) == 0 and dev & xn == xn)
    for name in ("lr", "sp", f"TTBR0_EL{el}", f"VBAR_EL{el}"):
        want(f"{name} inside the loader's image, below its boot-image area",
             loader_lo <= regs[name] < loader_hi)
    want("vectors 2 KiB aligned, tables 4 KiB aligned",
         regs[f"VBAR_EL{el}"] % 2048 == 0 and regs[f"TTBR0_EL{el}"] % 4096 == 0)


def check_secondary(m, log, checks):
    """A secondary CPU started through PSCI CPU_ON: the conduit the device
    tree names ("hvc" without EL2, "smc" with it), and the CPU arriving at
    the machine's highest level whatever the caller's, MMU and caches off,
    x0 = the context value, DAIF all masked."""
    if m["cpus"] == 1:
        scenarios.expect_in_order(log, ["no secondary CPU in the device tree\n"], checks)
        return
    # The machine's highest level is the boot CPU's: the loader runs at EL2
    # whenever the machine has it.
    conduit, caller = ("smc" if m["el"] == 2 else "hvc"), 1 if m["drop"] else m["el"]
    start = re.search(rf"^CPU_ON through {conduit} from EL{caller}: CPU 0x0*1, "
                      r"entry 0x[0-9a-f]+, context (0x[0-9a-f]+)\n"
                      rf"secondary CPU's entry state at EL{m['el']}:\n"
                      r"((?:  \w+ = 0x[0-9a-f]+\n)*)", log, re.M)
    if not start:
        checks.fail(f"no CPU_ON through {conduit} from EL{caller} with a report at EL{m['el']}")
        return
    regs = {k: int(v, 16) for k, v in re.findall(r"  (\w+) = (0x[0-9a-f]+)\n", start.group(2))}
    checks.check(set(regs) == {f"SCTLR_EL{m['el']}", "x0", "DAIF"},
                 f"secondary CPU's registers: {sorted(regs)}")
    checks.check(not regs.get(f"SCTLR_EL{m['el']}", M) & (M | C | I),
                 "secondary CPU: MMU, data and instruction caches off")
    checks.check(regs.get("x0") == int(start.group(1), 16), "secondary CPU: x0 = the context")
    checks.check(regs.get("DAIF") == 0x3c0, "secondary CPU: debug, SError, IRQ and FIQ masked")


def check_descriptors(bindir, image, args, log, status, fw, checks):
    """The memory descriptors the kernel printed are the plan's, in order:
    the plan reads them back from the kernel info page after its host run
    of the loader, which must otherwise foretell this boot."""
    plan = scenarios.check_plan(bindir, image, args, log, status, checks, fw)
    printed = log.split("memory (RAM first, then what is in use):\n", 1)[-1].split("modules: ", 1)[0]
    got = [(t, int(b, 16), int(e, 16), int(sub), bool(flag)) for t, b, e, sub, flag in re.findall(
        r"^  (\S+) +0x([0-9a-f]+) \.\. 0x([0-9a-f]+) sub-type (\d+)( flag)?$", printed, re.M)]
    want = [(d["type_name"], d["first"], d["last"], d["sub_type"], bool(d["flag"]))
            for d in (plan or {}).get("descriptors", [])]
    checks.check(got and got == want, "the kernel's memory descriptors are the plan's",
                 f"\n  kernel {got}\n  plan   {want}")


def check_screen(path, checks):
    """The example's blue screen with its 8-pixel white border."""
    if not os.path.exists(path):
        checks.fail("no screenshot")
        return
    w, h, px = scenarios.png_pixels(path)
    checks.check((w, h) == (800, 600), f"screenshot is {w}x{h}, want 800x600")
    for x, y, want in ((0, 0, WHITE), (7, 300, WHITE), (792, 599, WHITE), (8, 8, BLUE),
                       (400, 300, BLUE), (791, 591, BLUE)):
        checks.check(px(x, y) == want, f"screen at ({x}, {y}): {px(x, y)}, want {want}")


def run(name, bindir, fw):
    m = MACHINES[name]
    with tempfile.TemporaryDirectory(prefix=f"zo-hello-{name}-") as work:
        build = subprocess.run(["make", "-s", "-C", EXAMPLE, f"O={work}", f"ZO_BIN={bindir}"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if build.returncode:
            print(build.stdout.decode())
            print(f"FAIL {name}.{fw}: make -C examples/hello-kernel failed")
            return 1
        image, cmdline = os.path.join(work, "hello.efi"), KERNEL_LINE
        if m["drop"]:
            image, cmdline = os.path.join(work, "drop.efi"), KERNEL_LINE + " drop-to-el1"
            manifest = os.path.join(work, "drop.manifest")
            with open(os.path.join(work, "hello.manifest")) as f, open(manifest, "w") as out:
                out.write(f.read().replace(KERNEL_LINE, cmdline))
            subprocess.run([os.path.join(bindir, "zo-image"), "build", "-q", "--loader",
                            os.path.join(bindir, "bootstrap.efi"), "--manifest", manifest,
                            "-o", image], check=True)
        # The screenshot is taken at the kernel's power-off.
        shot = os.path.join(work, "screen.png")
        args = ["--ramfb", "800x600", "--cpus", str(m["cpus"]), "--screenshot", shot]
        if el2 := m["el"] == 2:
            args.append("--el2")
        if m["gic3"]:
            args += ["--", "-M", "virt,virtualization=on,gic-version=3" if el2
                     else "virt,gic-version=3"]
        status, log, err, took = scenarios.boot(image, bindir, args, 60, fw)
        checks = scenarios.Checks(f"{name}.{fw}")
        checks.check(status == 0, f"zo-run status {status}, want 0")
        scenarios.expect_in_order(log, [
            "  Starting kernel hello.elf at 40200000\n",
            "hello-kernel: hello from the kernel, platform arm_virt\n",
            f"entry state at EL{m['el']}:\n",
            "memory (RAM first, then what is in use):\n",
            "  RAM    0x0000000040000000 .. 0x000000007fffffff sub-type 0\n",
            "modules: 3\n",
            f"'{cmdline}'\n",
            "'hello.txt from the manifest'\n",
            "'.fdt'\n",
            "device tree at ",
            "frame buffer at ", ": 800x600, 3200 bytes a line, XRGB8888\n",
        ] + ["dropped to EL1\n"] * m["drop"] + ["hello-kernel: powering off\n"], checks)
        boot_cpu = log.split("\nmemory (RAM first", 1)[0]
        regs = {k: int(v, 16) for k, v in re.findall(r"^  (\w[\w ]*?) = (0x[0-9a-f]+)$",
                                                     boot_cpu, re.M)}
        # The boot-image area is the last part of the loader's image; code,
        # stack, tables and vectors lie within the 1 MiB below it.
        area = re.search(r"\[ *([0-9a-f]+), *[0-9a-f]+\] \{ *[0-9a-f]+\} Boot   modinfo", log)
        if not area or "block of the UART" not in regs:
            checks.fail("no register listing or no modinfo region in the log")
        else:
            hi = int(area.group(1), 16)
            check_state(m, fw, regs, hi - (1 << 20), hi, checks)
        check_secondary(m, log, checks)
        check_descriptors(bindir, image, args, log, status, fw, checks)
        check_screen(shot, checks)
        return scenarios.report(log, err, checks, took)


if __name__ == "__main__":
    sys.exit(scenarios.main(MACHINES, run))
