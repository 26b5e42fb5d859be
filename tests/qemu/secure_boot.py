#!/usr/bin/env python3
"""Boot scenarios under Secure Boot: EDK2 with Debian's test key enrolled
(zo-run --secure-boot). A boot image signed with that key boots, and its
boot log from the loader's first line on equals the plain boot's; an
unsigned image, one signed with another key, and signed ones with one
byte changed in a module, the kernel, the module records or the loader's
code are each refused by the firmware before the loader runs, and zo-run
names the refusal.

  secure_boot.py --bin DIR NAME.edk2   run one scenario
  secure_boot.py --list               print the scenario names
"""

import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage_image  # noqa: E402
import scenarios  # noqa: E402

TEST_KEY = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.key"
TEST_CERT = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.pem"
# Debian documents this passphrase for its test key.
TEST_PASS = "snakeoil"

LOADER_START = scenarios.LOADER_START
REFUSED = "zo-run: Secure Boot refused the image"
EXIT_REFUSED = 7


def flip(img, at):
    img.b[at] ^= 0x01


def middle_of_payload(name):
    def change(img):
        i = img.index_of(name)
        flip(img, img.payload(i) + img.size(i) // 2)
    return change


def module_record(img):
    # The kernel's name offset: the loader would print a shifted name.
    flip(img, img.record(img.index_of("zo-kernel.elf")) + img.field("record", "name_offset"))


def loader_code(img):
    lfanew = img.u32(0x3c)
    coff = lfanew + 4
    nsect, = struct.unpack_from("<H", img.b, coff + 2)
    opt_size, = struct.unpack_from("<H", img.b, coff + 16)
    table = coff + 20 + opt_size
    for s in range(table, table + 40 * nsect, 40):
        if img.b[s:s + 8].rstrip(b"\0") == b".text":
            raw_size, raw_ptr = img.u32(s + 16), img.u32(s + 20)
            flip(img, raw_ptr + raw_size // 2)
            return
    raise SystemExit("secure_boot: the loader has no .text section")


def scenario(sign="test", change=None, boots=False):
    return dict(sign=sign, change=change, boots=boots)


SCENARIOS = {
    "secure_boot_signed": scenario(boots=True),
    "secure_boot_unsigned": scenario(sign=None),
    "secure_boot_other_key": scenario(sign="other"),
    "secure_boot_changed_module": scenario(change=middle_of_payload("mod000.bin")),
    "secure_boot_changed_kernel": scenario(change=middle_of_payload("zo-kernel.elf")),
    "secure_boot_changed_record": scenario(change=module_record),
    "secure_boot_changed_loader_code": scenario(change=loader_code),
}


def other_key(work):
    """A throwaway key and certificate, made for this run."""
    key, cert = os.path.join(work, "other.key"), os.path.join(work, "other.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=Zo throwaway test key", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


def sign(bindir, image, out, work, which):
    if which == "test":
        pass_file = os.path.join(work, "pass")
        with open(pass_file, "w") as f:
            f.write(TEST_PASS + "\n")
        args = ["--key", TEST_KEY, "--cert", TEST_CERT, "--pass-file", pass_file]
    else:
        key, cert = other_key(work)
        args = ["--key", key, "--cert", cert]
    subprocess.run([os.path.join(bindir, "zo-image"), "sign", image, "-o", out] + args,
                   check=True)


def run(name, bindir, fw):
    s = SCENARIOS[name]
    with tempfile.TemporaryDirectory(prefix=f"zo-qemu-{name}-") as work:
        base = scenarios.scenario(kargs=scenarios.RAM_1G, modules=2)
        plain = scenarios.build_image(base, bindir, work)
        image = plain
        if s["sign"]:
            image = os.path.join(work, "signed.efi")
            sign(bindir, plain, image, work, s["sign"])
        if s["change"]:
            img = damage_image.Image.open(image, bindir)
            s["change"](img)
            with open(image, "wb") as f:
                f.write(img.b)

        status, log, err, took = scenarios.boot(image, bindir, ["--secure-boot"], 90, fw)
        checks = scenarios.Checks(f"{name}.{fw}")
        if s["boots"]:
            checks.check(status == 0, f"zo-run status {status}, want 0")
            scenarios.expect_in_order(log, [LOADER_START, scenarios.PASSED], checks)
            plain_status, plain_log, _, plain_took = scenarios.boot(plain, bindir, [], 90, fw)
            took += plain_took
            checks.check(plain_status == 0, f"plain boot: zo-run status {plain_status}, want 0")
            scenarios.expect_in_order(plain_log, [LOADER_START, scenarios.PASSED], checks)
            if scenarios.loader_log(log) != scenarios.loader_log(plain_log):
                checks.fail("the boot log under Secure Boot differs from the plain boot's")
                log += "\n--- plain boot ---\n" + plain_log
            scenarios.check_plan(bindir, image, [], log, status, checks, fw)
        else:
            checks.check(status == EXIT_REFUSED,
                         f"zo-run status {status}, want {EXIT_REFUSED} (refused)")
            checks.check(REFUSED in err, f"missing on stderr: {REFUSED!r}")
            scenarios.expect_absent(log, [LOADER_START], checks)
        return scenarios.report(log, err, checks, took)


if __name__ == "__main__":
    sys.exit(scenarios.main(SCENARIOS, run))
