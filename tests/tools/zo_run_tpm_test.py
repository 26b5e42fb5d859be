#!/usr/bin/env python3
"""zo-run --tpm without QEMU: the TPM2_PCR_Read it sends and the answers it
reads (whole, cut short, refused), the comparison with the prediction and
the words it ends with, and the options' usage errors.

  zo_run_tpm_test.py BIN-DIR
"""

import os
import struct
import sys
import tempfile

BIN = os.path.abspath(sys.argv[1])
sys.dont_write_bytecode = True
sys.path.insert(0, BIN)
from zorun import cli, tpm  # noqa: E402

from harness import Checks  # noqa: E402

checks = Checks("zo-run --tpm")

SHA1_8, SHA1_9 = "11" * 20, "22" * 20
SHA256_8, SHA256_9 = "33" * 32, "44" * 32


def answer(banks, rc=0):
    """A TPM2_PCR_Read answer as a TPM writes it: header, update counter,
    the selection it read (PCRs 8 and 9 of each bank), the digests."""
    body = struct.pack(">I", 7) + struct.pack(">I", len(banks))
    for alg, _ in banks:
        body += struct.pack(">HB", alg, 3) + bytes([0, 3, 0])
    digests = [d for _, pair in banks for d in pair]
    body += struct.pack(">I", len(digests))
    for d in digests:
        body += struct.pack(">H", len(d) // 2) + bytes.fromhex(d)
    return struct.pack(">HII", 0x8001, 10 + len(body), rc) + body


def reading():
    cmd = tpm.pcr_read_command()
    # Header (26 bytes in all), TPM2_PCR_Read, two selections of PCRs 8 and 9 (bitmap 00 03 00).
    want = bytes.fromhex("8001 0000001a 0000017e 00000002 0004 03 000300 000b 03 000300")
    checks.check(cmd == want, f"PCR_Read command {cmd.hex()}")

    both = answer([(0x0004, (SHA1_8, SHA1_9)), (0x000B, (SHA256_8, SHA256_9))])
    got = tpm.parse_pcr_read(both)
    checks.check(got == {"sha1": {"8": SHA1_8, "9": SHA1_9},
                         "sha256": {"8": SHA256_8, "9": SHA256_9}}, f"both banks: {got}")
    refused = answer([], rc=0x100)
    cut = both[:-5]
    for name, data, text in (("refused", refused, "response code 0x100"),
                             ("cut short", cut, "cut short"),
                             ("empty", b"", "cut short")):
        try:
            tpm.parse_pcr_read(data)
            checks.check(False, f"{name}: no error")
        except tpm.TpmError as e:
            checks.check(text in str(e), f"{name}: {e}")


def verdicts():
    want = {"sha1": {"8": SHA1_8, "9": SHA1_9}, "sha256": {"8": SHA256_8, "9": SHA256_9}}
    other = "55" * 32
    # (what, PCRs read, text, mismatch)
    cases = [
        ("equal", want, "PCRs 8 and 9 match the image", False),
        ("PCR 9 in one bank", {"sha1": want["sha1"], "sha256": {"8": SHA256_8, "9": other}},
         "PCR 9 (sha256) differs from the image\n"
         f"  PCR 9 sha256: TPM {other}, predicted {SHA256_9}", True),
        ("both PCRs", {"sha1": {"8": SHA1_9, "9": SHA1_8}, "sha256": want["sha256"]},
         "PCR 8 (sha1) and PCR 9 (sha1) differ from the image", True),
        ("a bank the TPM lacks", {"sha256": want["sha256"]}, "PCRs 8 and 9 match the image",
         False),
        ("no bank in common", {"sha384": {"8": "00", "9": "00"}},
         "PCRs 8 and 9 (the TPM has none of the banks sha1, sha256) differ", True),
    ]
    for what, read, text, mismatch in cases:
        got, bad = tpm.verdict(read, want, "the image")
        checks.check(got.startswith(text) and bad == mismatch,
                     f"verdict, {what}: {got!r} mismatch {bad}")


def usage(work):
    image = os.path.join(work, "any.efi")
    with open(image, "wb") as f:
        f.write(b"MZ" + bytes(510))
    comma = os.path.join(work, "a,b")
    # (what, arguments, text on stderr)
    cases = [
        ("state that is a file", [image, "--tpm-state", image], "--tpm-state is a folder"),
        ("missing expectation", [image, "--tpm-expect", os.path.join(work, "none.json")],
         "--tpm-expect reads a regular file"),
        ("state with a comma", [image, "--tpm-state", comma],
         "swtpm cannot take a path with a comma"),
        ("TPM without a boot", ["--dump-dtb", os.path.join(work, "t.dtb"), "--tpm"],
         "--dump-dtb boots nothing"),
    ]
    err_path = os.path.join(work, "stderr")
    for what, args, text in cases:
        saved = os.dup(2)
        with open(err_path, "wb") as err:
            os.dup2(err.fileno(), 2)
            try:
                status = cli.main(args)
            except SystemExit as e:
                status = e.code
            finally:
                os.dup2(saved, 2)
                os.close(saved)
        with open(err_path) as f:
            said = f.read()
        checks.check(status == 1 and text in said, f"usage, {what}: status {status}, {said!r}")
    checks.check(not os.path.exists(comma), "the state with a comma was not made")


def main():
    checks.group("reading", reading)
    checks.group("verdicts", verdicts)
    with tempfile.TemporaryDirectory(prefix="zo-run-tpm-test-") as work:
        checks.group("usage", usage, work)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
