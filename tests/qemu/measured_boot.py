#!/usr/bin/env python3
"""Measured boots with a software TPM (zo-run --tpm). The loader measures
its command line and every module's into PCR 8 and every payload into PCR
9, and the TPM's PCRs equal zo-image's prediction, at EL1 and at EL2, and
on a TPM state that a folder keeps for a second run; the same image boots
without a TPM with the log it had before measuring existed (no line about
the TPM, as the plan predicts). Held to the prediction of the image as packed, an image with one
payload byte changed differs in PCR 9 alone, one packed with one module's
command line changed in PCR 8 alone, and zo-run ends with its mismatch
status. The firmware's event log, read from the guest's RAM while the
stand-in kernel waits at its test pattern, holds the loader's events with
the predicted texts and digests, in order.

  measured_boot.py --bin DIR NAME.FIRMWARE   run one scenario
  measured_boot.py --list                   print the scenario names
"""

import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage_image  # noqa: E402
import scenarios  # noqa: E402

LOADER_START = scenarios.LOADER_START
MEASURED = "  Measured 5 modules into PCRs 8 and 9\n"
MATCH = "zo-run: PCRs 8 and 9 match the image\n"
EXIT_PCR_MISMATCH = 9


def manifest(bindir, work, level, kargs=scenarios.RAM_1G):
    """The kernel, the root pager, the root task and two modules without
    checksums, so that the stand-in kernel passes a changed payload and the
    TPM alone tells."""
    rng = random.Random(33)
    data = os.path.join(work, "data.bin")
    with open(data, "wb") as f:
        f.write(rng.randbytes(40000))
    conf = os.path.join(work, "conf.txt")
    with open(conf, "w") as f:
        f.write("measured = yes\n")
    return ["cmdline -modaddr 0x1000000",
            f"kernel {os.path.join(bindir, 'zo-kernel.elf')} {kargs} mods=6",
            f"zeltor {os.path.join(bindir, 'zeltor.elf')}",
            f"roottask {os.path.join(bindir, 'roottask.elf')}",
            f"module {data}",
            f"module {conf} level={level}"]


def prediction(bindir, image):
    """zo-image info --pcr --json; the image's checksums may not hold (a
    changed payload), the prediction is made all the same."""
    p = subprocess.run([os.path.join(bindir, "zo-image"), "info", "--pcr", "--json", image],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return json.loads(p.stdout)


def changed_payload(bindir, work, image):
    img = damage_image.Image.open(image, bindir)
    i = img.index_of("data.bin")
    img.b[img.payload(i) + img.size(i) // 2] ^= 0x01
    out = os.path.join(work, "changed.efi")
    with open(out, "wb") as f:
        f.write(img.b)
    return out


def changed_cmdline(bindir, work, image):
    return scenarios.pack(bindir, manifest(bindir, work, level=2), work, "changed")


SCENARIOS = {
    # Measured, and unchanged without a TPM; U-Boot's UEFI has the TPM
    # protocol here too.
    "measured_boot": dict(firmwares=(scenarios.EDK2, scenarios.UBOOT)),
    "measured_boot_changed_payload": dict(change=changed_payload, differs="PCR 9"),
    "measured_boot_changed_cmdline": dict(change=changed_cmdline, differs="PCR 8"),
    # At EL2 the firmware's calls swap the EL2 vector base.
    "measured_boot_el2": dict(firmwares=(scenarios.EDK2, scenarios.UBOOT), el2=True),
    "measured_boot_event_log": dict(firmwares=(scenarios.EDK2, scenarios.UBOOT),
                                    event_log=True),
}

# A small machine, whose RAM is dumped whole; the kernel describes the
# frame buffer and waits up to 3 s at its test pattern, with the machine's
# memory as the boot left it.
LOG_RAM_MIB = 256
LOG_KARGS = f"ram=0x40000000+{LOG_RAM_MIB << 20:#x} fb=1024x768"
SPEC_ID = b"Spec ID Event03\0"
EV_IPL = 0xd
DIGEST_SIZES = {0x0004: ("sha1", 20), 0x000B: ("sha256", 32), 0x000C: ("sha384", 48),
                0x000D: ("sha512", 64), 0x0012: ("sm3_256", 32)}


def log_events(ram, at):
    """The events of the crypto-agile event log whose Spec ID event's
    signature lies at ram[at]: (pcr, type, {bank: digest hex}, data)."""
    head = at - 32          # PCR index, type, SHA-1 digest, data size
    size, = struct.unpack_from("<I", ram, head + 28)
    count, = struct.unpack_from("<I", ram, at + 24)
    if at < 32 or count > len(DIGEST_SIZES):
        return []           # the text alone (in the firmware's code), no log
    algs = dict(struct.unpack_from("<HH", ram, at + 28 + 4 * i) for i in range(count))
    pos, out = head + 32 + size, []
    while pos + 12 <= len(ram):
        pcr, kind, n = struct.unpack_from("<III", ram, pos)
        if kind == 0 or n == 0 or n > len(algs):
            break
        pos += 12
        digests = {}
        for _ in range(n):
            alg, = struct.unpack_from("<H", ram, pos)
            if alg not in algs:
                return out
            name = DIGEST_SIZES.get(alg, (f"alg{alg:#x}",))[0]
            digests[name] = ram[pos + 2:pos + 2 + algs[alg]].hex()
            pos += 2 + algs[alg]
        data_size, = struct.unpack_from("<I", ram, pos)
        if pos + 4 + data_size > len(ram):
            break
        out.append((pcr, kind, digests, bytes(ram[pos + 4:pos + 4 + data_size])))
        pos += 4 + data_size
    return out


def loader_events(ram):
    """The loader's events ("zo: ..." EV_IPL events) of the first event
    log in ram that has any."""
    at = ram.find(SPEC_ID)
    while at >= 0:
        found = [e for e in log_events(ram, at) if e[1] == EV_IPL and e[3].startswith(b"zo: ")]
        if found:
            return found
        at = ram.find(SPEC_ID, at + 1)
    return []


def boot_and_dump(image, bindir, fw, dump):
    """zo-run --tpm with a machine protocol socket of the test's own, on
    which the guest's RAM is saved once the kernel shows its test pattern."""
    sock = os.path.join(os.path.dirname(dump), "test-qmp.sock")
    cmd = [sys.executable, "-S", os.path.join(bindir, "zo-run"), image, "--firmware", fw,
           "--tpm", "--mem", str(LOG_RAM_MIB), "--ramfb", "1024x768", "--timeout", "90",
           "--", "-qmp", f"unix:{sock},server=on,wait=off"]
    sys.path.insert(0, bindir)
    from zorun.qmp import Qmp
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = b""
    saved = None
    while True:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        out += chunk
        if saved is None and scenarios.PATTERN.encode() in out:
            qmp = Qmp(sock, time.monotonic() + 10, lambda: p.poll() is None)
            saved = qmp.command("pmemsave", val=0x40000000, size=LOG_RAM_MIB << 20,
                                filename=dump)
    err = p.stderr.read()
    p.wait()
    return (p.returncode, out.decode("latin-1").replace("\r\n", "\n"),
            err.decode("latin-1"), time.monotonic() - t0, saved)


def check_event_log(bindir, image, fw, work, checks):
    dump = os.path.join(work, "ram.bin")
    status, log, err, took, saved = boot_and_dump(image, bindir, fw, dump)
    checks.check(status == 0, f"zo-run status {status}, want 0")
    checks.check(MATCH in err, f"missing on stderr: {MATCH!r}")
    checks.check(saved is not None and "error" not in saved, f"pmemsave: {saved}")
    if os.path.isfile(dump):
        with open(dump, "rb") as f:
            got = [(pcr, digests.get("sha1"), digests.get("sha256"), data.decode("latin-1"))
                   for pcr, _, digests, data in loader_events(f.read())]
        want = [(e["pcr"], e["sha1"], e["sha256"], e["text"])
                for e in prediction(bindir, image)["events"]]
        checks.check(got == want, f"the event log's loader events {got}, predicted {want}")
    return log, err, took



def without_addresses(log):
    """The firmware's TPM drivers take memory, so that the loader and what it
    places lie elsewhere with a TPM: the logs are compared with every
    address (eight hexadecimal digits or more) written as ADDR."""
    return re.sub(r"\b(0x)?[0-9a-f]{8,16}\b", "ADDR", log)


def check_pcrs_differ(s, good, changed, err, checks):
    """The prediction of the changed image differs from the packed one's in
    the one PCR the change measures into, and so does the TPM (zo-run
    names that PCR alone, with the changed image's values)."""
    for bank in ("sha1", "sha256"):
        for pcr in ("8", "9"):
            same = good["pcrs"][bank][pcr] == changed["pcrs"][bank][pcr]
            checks.check(same != (f"PCR {pcr}" == s["differs"]),
                         f"prediction of the changed image: {bank} PCR {pcr} "
                         f"{'unchanged' if same else 'changed'}")
    want = f"zo-run: {s['differs']} (sha1, sha256) differs from "
    checks.check(want in err, f"missing on stderr: {want!r}")
    pcr = s["differs"].split()[1]
    for bank in ("sha1", "sha256"):
        line = (f"  {s['differs']} {bank}: TPM {changed['pcrs'][bank][pcr]}, "
                f"predicted {good['pcrs'][bank][pcr]}")
        checks.check(line in err, f"the TPM does not hold the changed image's prediction: "
                                  f"missing {line!r}")
    other = "PCR 8" if s["differs"] == "PCR 9" else "PCR 9"
    checks.check(f"{other} (" not in err, f"zo-run says {other} differs too")


def run(name, bindir, fw):
    s = SCENARIOS[name]
    with tempfile.TemporaryDirectory(prefix=f"zo-qemu-{name}-") as work:
        image = scenarios.pack(bindir, manifest(bindir, work, level=1), work, "boot")
        checks = scenarios.Checks(f"{name}.{fw}")
        if s.get("el2"):
            status, log, err, took = scenarios.boot(image, bindir, ["--tpm", "--el2"], 90, fw)
            checks.check(status == 0, f"zo-run status {status}, want 0")
            scenarios.expect_in_order(log, [LOADER_START, MEASURED, "at EL2", scenarios.PASSED],
                                      checks)
            checks.check(MATCH in err, f"missing on stderr: {MATCH!r}")
            return scenarios.report(log, err, checks, took)
        if s.get("event_log"):
            image = scenarios.pack(bindir, manifest(bindir, work, 1, LOG_KARGS), work, "fb")
            log, err, took = check_event_log(bindir, image, fw, work, checks)
            return scenarios.report(log, err, checks, took)
        if not s.get("change"):
            # Twice on one TPM state, which the first run makes and the
            # second takes up.
            state = os.path.join(work, "tpm-state")
            took = 0
            for run_no in (1, 2):
                status, log, err, t = scenarios.boot(image, bindir, ["--tpm-state", state], 90, fw)
                took += t
                checks.check(status == 0, f"run {run_no}: zo-run status {status}, want 0")
                scenarios.expect_in_order(log, [LOADER_START, MEASURED, scenarios.PASSED],
                                          checks)
                checks.check(MATCH in err, f"run {run_no}: missing on stderr: {MATCH!r}")
                checks.check(os.path.isfile(os.path.join(state, "tpm2-00.permall")),
                             f"run {run_no}: no TPM state kept in {state}")
            plain_status, plain_log, plain_err, plain_took = scenarios.boot(image, bindir, [], 90,
                                                                            fw)
            took += plain_took
            checks.check(plain_status == 0, f"without a TPM: zo-run status {plain_status}, want 0")
            scenarios.expect_absent(scenarios.loader_log(plain_log), ["Measured", "TPM"], checks)
            if without_addresses(scenarios.loader_log(log).replace(MEASURED, "")) != \
                    without_addresses(scenarios.loader_log(plain_log)):
                checks.fail("the boot log without a TPM differs from the measured one's but "
                            "for its line about the measurements")
                log += "\n--- without a TPM ---\n" + plain_log
            scenarios.check_plan(bindir, image, [], plain_log, plain_status, checks, fw)
            return scenarios.report(log, err + plain_err, checks, took)

        expect = os.path.join(work, "expect.json")
        good = prediction(bindir, image)
        with open(expect, "w") as f:
            json.dump(good, f)
        changed = s["change"](bindir, work, image)
        status, log, err, took = scenarios.boot(changed, bindir, ["--tpm-expect", expect], 90, fw)
        checks.check(status == EXIT_PCR_MISMATCH,
                     f"zo-run status {status}, want {EXIT_PCR_MISMATCH}")
        scenarios.expect_in_order(log, [LOADER_START, MEASURED, scenarios.PASSED], checks)
        check_pcrs_differ(s, good, prediction(bindir, changed), err, checks)
        return scenarios.report(log, err, checks, took)


if __name__ == "__main__":
    sys.exit(scenarios.main(SCENARIOS, run))
