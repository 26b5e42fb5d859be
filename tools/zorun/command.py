"""QEMU's command line for a run."""

import re
import subprocess
from typing import List, Optional, Set

# QEMU's own arguments after "--" that add a display a screenshot can
# capture (a -device whose driver is one of these, or -vga).
_DISPLAY_DRIVER = re.compile(r"ramfb|vga|gpu|display|cirrus")


def option_value(text: str) -> str:
    """TEXT as one value inside a QEMU option list ("file=...,format=raw"):
    QEMU reads ",," as a comma, so that a comma in a path neither cuts the
    value short nor starts an option of its own."""
    return text.replace(",", ",,")


def qemu_command(args, fw, boot_disk: str, qmp_path: str, workdir: str,
                 extra: List[str]) -> List[str]:
    machine = "virt"
    if args.el2:
        machine += ",virtualization=on"
    if args.smmu:
        machine += ",iommu=smmuv3"
    cmd = [args.qemu, "-M", machine, "-cpu", args.cpu, "-m", args.mem, "-smp", str(args.cpus)]
    cmd += fw.qemu_args(workdir)
    cmd += ["-drive", f"file={option_value(boot_disk)},format=raw,if=virtio",
            "-net", "none", "-display", "none", "-monitor", "none",
            "-serial", "stdio", "-no-reboot", "-no-shutdown",
            # A kernel ends the machine with its verdict through semihosting's
            # exit call; QEMU then ends with that status.
            "-semihosting-config", "enable=on,target=native",
            "-qmp", f"unix:{option_value(qmp_path)},server=on,wait=off"]
    if args.ramfb is not None:
        cmd += ["-device", "ramfb"]
        if args.ramfb:
            cmd += ["-fw_cfg", f"name=opt/org.vurk/fb_res,string={args.ramfb}"]
    if args.gdb is not None:
        cmd += ["-gdb", f"tcp:127.0.0.1:{args.gdb}", "-S"]
    return cmd + extra


def qemu_option(word: str) -> str:
    """A QEMU option as QEMU reads it: "--x" is the same as "-x"."""
    return word[1:] if word.startswith("--") else word


def has_display(args, extra: List[str]) -> bool:
    """True when the machine has a display to capture: --ramfb, or a
    display device among QEMU's own arguments."""
    if args.ramfb is not None:
        return True
    for option, value in zip(extra, extra[1:] + [""]):
        option = qemu_option(option)
        if option == "-vga" and value != "none":
            return True
        if option == "-device" and _DISPLAY_DRIVER.search(value.split(",")[0]):
            return True
    return False


def cpu_models(qemu: str) -> Optional[Set[str]]:
    """The CPU models QEMU's virt machine offers (-cpu help); None when
    QEMU cannot say (it then refuses a bad model itself)."""
    try:
        p = subprocess.run([qemu, "-M", "virt", "-cpu", "help"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    models = {line.split()[0] for line in p.stdout.decode(errors="replace").splitlines()
              if line.startswith(" ") and line.strip()}
    return models if p.returncode == 0 and models else None
