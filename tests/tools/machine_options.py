#!/usr/bin/env python3
"""zo-run and zo-image plan read the machine's options alike: each case of
the table goes to both, and both refuse it with the same message or both
take it for the same machine (zo-run's QEMU command line against the
plan's assumptions). zo-run runs with --dump-dtb and a QEMU that fails at
once (after --print-cmd has shown its command line); the plan with a tree
fixture.

  machine_options.py BIN_DIR DT_FIXTURE_DIR
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile

from harness import Checks

# zo-run's own record of its firmwares and statuses, to read its QEMU
# command line back with.
sys.path.insert(0, os.path.abspath(sys.argv[1]))
from zorun import console, firmware  # noqa: E402
from zorun.facts import FACTS  # noqa: E402

checks = Checks("machine options")
check = checks.check

LOAD = 0x44000000   # inside the smallest RAM taken below
FIRMWARE_CODE = {name: fw.code for name, fw in firmware.FIRMWARES.items()}

# (words, the machine both take: RAM in MiB, CPUs, ramfb size or None for
# no display, el2, smmu, firmware), or None where both refuse.
TAKEN = [
    (["--mem", "1.5G"], (1536, 1, None, False, False, "edk2")),
    (["--mem", "0.5G"], (512, 1, None, False, False, "edk2")),
    (["--mem=256m"], (256, 1, None, False, False, "edk2")),
    (["--mem", "2048", "--cpus", "8"], (2048, 8, None, False, False, "edk2")),
    (["--mem", "1T"], (1 << 20, 1, None, False, False, "edk2")),
    (["--ramfb"], (1024, 1, "", False, False, "edk2")),
    (["--ramfb", "800x600"], (1024, 1, "800x600", False, False, "edk2")),
    (["--ramfb=1024x768", "--el2", "--smmu"], (1024, 1, "1024x768", True, True, "edk2")),
    (["--firmware", "u-boot", "--mem", "512"], (512, 1, None, False, False, "u-boot")),
    # An option given again: the last one counts, in both.
    (["--mem", "256", "--mem", "512", "--smmu", "--smmu"], (512, 1, None, False, True, "edk2")),
    (["--ramfb", "800x600", "--ramfb"], (1024, 1, "", False, False, "edk2")),
]
REFUSED = [
    # Leading zeros (octal to C and the loader), signs, other bases, blanks,
    # digits that are not ASCII, fractions of a MiB, units QEMU lacks.
    ["--mem", "010"], ["--mem", "+512"], ["--mem", "-512"], ["--mem", "0x200"], ["--mem", "0"],
    ["--mem", "00.5G"], ["--mem", " 512"], ["--mem", "512 "], ["--mem", "５１２"],
    ["--mem", "1.3G"], ["--mem", "512K"], ["--mem", "512MB"], ["--mem", "1e3"], ["--mem", "1."],
    ["--mem="], ["--mem", "16T"],
    ["--cpus", "010"], ["--cpus", "0x2"], ["--cpus", "0"], ["--cpus", "9"], ["--cpus", "-1"],
    ["--cpus", "+2"], ["--cpus", "２"], ["--cpus", "2.0"],
    ["--ramfb", "８00x600"], ["--ramfb", "0800x600"], ["--ramfb", "800X600"],
    ["--ramfb", "800x"], ["--ramfb", "x600"], ["--ramfb", "800x600x2"], ["--ramfb="],
    ["--ramfb", "123456x600"],
    ["--firmware", "bios"],
]
# Refused by each tool's own reading of its command line, before a value
# is read: both refuse, each in its own words.
WORDS_REFUSED = [["--smmu=on"], ["--el2=1"]]


def zo_run(bindir, work, words):
    """zo-run's status, the machine of its QEMU command line, its message."""
    p = subprocess.run([sys.executable, os.path.join(bindir, "zo-run"), "--dump-dtb",
                        os.path.join(work, "tree.dtb"), "--qemu", "/bin/false", "--print-cmd"]
                       + words, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = p.stderr.decode(errors="replace").splitlines()
    cmd = next((shlex.split(line) for line in err if line.startswith("/bin/false ")), None)
    if p.returncode != console.EXIT_QEMU or cmd is None:
        return p.returncode, None, (err[0].removeprefix("zo-run: ") if err else "")
    value = {k: v for k, v in zip(cmd, cmd[1:])}
    mem = value["-m"]
    machine_opts = value["-M"].split(",")
    fb = [v for k, v in zip(cmd, cmd[1:]) if k == "-fw_cfg"]
    ramfb = None
    if ["-device", "ramfb"] in [cmd[i:i + 2] for i in range(len(cmd))]:
        ramfb = fb[0].split("string=", 1)[1] if fb else ""
    firmware = next(name for name, code in FIRMWARE_CODE.items() if code == value.get("-bios"))
    return p.returncode, (int(mem.removesuffix("M")), int(value["-smp"]), ramfb,
                          "virtualization=on" in machine_opts, "iommu=smmuv3" in machine_opts,
                          firmware), ""


def plan(zo_image, image, dtb, words):
    """The plan's status, the machine it assumed, its message."""
    p = subprocess.run([zo_image, "plan", image, "--dtb", dtb, "--load-addr", hex(LOAD),
                        "--json"] + words, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = p.stderr.decode(errors="replace").splitlines()
    if p.returncode == 1 or not p.stdout:
        return p.returncode, None, (err[0].removeprefix("zo-image plan: ") if err else "")
    a = json.loads(p.stdout)["assumed"]
    return p.returncode, (a["ram"] >> 20, a["cpus"], a["ramfb_size"] if a["ramfb"] else None,
                          a["el2"], a["smmu"], a["firmware"]), ""


def main():
    bindir, dtdir = (os.path.abspath(a) for a in sys.argv[1:3])
    zo_image = os.path.join(bindir, "zo-image")
    dtb = os.path.join(dtdir, "virt_board.dtb")
    with tempfile.TemporaryDirectory(prefix="zo-machine-test-") as work:
        manifest = os.path.join(work, "boot.manifest")
        with open(manifest, "w") as f:
            f.write(f"kernel {os.path.join(bindir, 'zo-kernel.elf')}\n"
                    f"zeltor {os.path.join(bindir, 'zeltor.elf')}\n"
                    f"roottask {os.path.join(bindir, 'roottask.elf')}\n")
        image = os.path.join(work, "boot.efi")
        subprocess.run([zo_image, "build", "--loader", os.path.join(bindir, "bootstrap.efi"),
                        "--manifest", manifest, "-o", image], check=True)
        for words in WORDS_REFUSED:
            run_status, _, run_why = zo_run(bindir, work, words)
            plan_status, _, plan_why = plan(zo_image, image, dtb, words)
            check(run_status == 1 and plan_status == 1,
                  f"{words}: zo-run {run_status} {run_why!r}, plan {plan_status} {plan_why!r}")
        for words, want in TAKEN + [(w, None) for w in REFUSED]:
            run_status, run_machine, run_why = zo_run(bindir, work, words)
            plan_status, plan_machine, plan_why = plan(zo_image, image, dtb, words)
            name = " ".join(words)
            if want is None:
                check(run_status == 1 and plan_status == 1 and run_why == plan_why and run_why,
                      f"{name!r}: zo-run {run_status} {run_why!r}, plan {plan_status} {plan_why!r}"
                      " (both refuse it, with one message)")
            else:
                check(run_machine == want and plan_machine == want,
                      f"{name!r}: zo-run {run_status} {run_machine} {run_why!r}, plan "
                      f"{plan_status} {plan_machine} {plan_why!r}, want {want}")
    # The machine options' table names the firmwares of the facts' record,
    # the first the default, as zo-run takes them.
    table = json.loads(subprocess.run([zo_image, "machine", "--options"], check=True,
                                      stdout=subprocess.PIPE).stdout)
    spec = next(o for o in table if o["name"] == "--firmware")
    names = list(FACTS["firmwares"])
    check(spec["argument"] == "|".join(names) and f"(default {names[0]})" in spec["help"],
          f"--firmware in zo-image machine's table: {spec}, the facts' firmwares {names}")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
