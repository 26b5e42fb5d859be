#!/usr/bin/env python3
"""zo-run without QEMU: its command line (usage errors exit 1, --help and
--version exit 0 on standard output), and the console watch that decides
how a run ended, on logs as the firmwares and the loader print them.

  zo_run_test.py BIN-DIR
"""

import os
import shutil
import signal
import sys
import tempfile
import traceback

BIN = os.path.abspath(sys.argv[1])
sys.dont_write_bytecode = True
sys.path.insert(0, BIN)
from zorun import cli, console, firmware  # noqa: E402

from harness import Checks  # noqa: E402

checks = Checks("zo-run")


def check(name, ok, detail=""):
    if checks.check(ok, f"{name} {detail}".rstrip()):
        print(f"ok   {name}")


def zo_run_command(work):
    """Runs zo-run's command line as a process would: its main in a child of
    this one, standard input from /dev/null, its output and exit status taken
    as a process gives them (sys.exit's message or a traceback on standard
    error, status 1). The package is imported once, so no case pays for a
    start of Python and the imports (most of a usage error's 0.2 s); the QEMU
    scenarios and the manual page's test start zo-run as a program."""
    out_path, err_path = os.path.join(work, "stdout"), os.path.join(work, "stderr")

    def child(args):
        status = 1
        try:
            signal.alarm(60)
            for fd, path, flags in ((0, os.devnull, os.O_RDONLY),
                                    (1, out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC),
                                    (2, err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)):
                os.dup2(os.open(path, flags, 0o644), fd)
            try:
                status = cli.main(args)
            except SystemExit as e:
                status = e.code
            if status is None:
                status = 0
            elif not isinstance(status, int):
                print(status, file=sys.stderr)
                status = 1
        except BaseException:  # noqa: BLE001 - reported as the interpreter would
            traceback.print_exc()
            status = 1
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(status & 0xff)

    def run(args):
        sys.stdout.flush()
        sys.stderr.flush()
        pid = os.fork()
        if pid == 0:
            child(args)
        _, st = os.waitpid(pid, 0)
        with open(out_path, "rb") as o, open(err_path, "rb") as e:
            return os.waitstatus_to_exitcode(st), o.read().decode(), e.read().decode()
    return run


def command_line(work):
    run = zo_run_command(work)
    image = os.path.join(work, "any.efi")
    with open(image, "wb") as f:
        f.write(b"MZ" + bytes(510))
    png = os.path.join(work, "image.png")
    shutil.copyfile(image, png)
    # (name, arguments, status, text on stdout, text on stderr)
    cases = [
        ("help", ["--help"], 0, "usage: zo-run IMAGE", ""),
        ("version", ["--version"], 0, "zo-run ", ""),
        ("no image", [], 1, "", "the following arguments are required: IMAGE"),
        ("exit statuses in --help", ["--help"], 0, "8 the kernel reported failure", ""),
        ("unknown option", [image, "--no-such-option"], 1, "", "unrecognized arguments"),
        ("missing image", [os.path.join(work, "none.efi")], 1, "", "no such image"),
        ("image is a folder", [work], 1, "", f"the image is not a regular file: '{work}'"),
        ("image is a device", ["/dev/zero"], 1, "",
         "the image is not a regular file: '/dev/zero'"),
        ("bad ramfb size", [image, "--ramfb", "1024"], 1, "", "--ramfb wants WxH"),
        ("no CPUs", [image, "--cpus", "0"], 1, "", "--cpus wants at least 1"),
        ("CPUs not a number", [image, "--cpus", "two"], 1, "", "invalid int value"),
        ("unknown CPU model", [image, "--cpu", "cortex-z9"], 1, "",
         "--cpu: QEMU has no CPU model 'cortex-z9'"),
        ("negative time-out", [image, "--timeout", "-1"], 1, "", "not a number of seconds: '-1'"),
        ("time-out not a number", [image, "--timeout", "nan"], 1, "", "not a number of seconds"),
        ("endless time-out", [image, "--timeout", "inf"], 1, "", "not a number of seconds"),
        ("RAM size with a bad unit", [image, "--mem", "1X"], 1, "", "not a size: '1X'"),
        ("no RAM", [image, "--mem", "0G"], 1, "", "not a size: '0G'"),
        ("neither image nor --dump-dtb", ["--ramfb"], 1, "",
         "the following arguments are required: IMAGE"),
        ("gdb port 0", [image, "--gdb", "0"], 1, "", "--gdb wants a port"),
        ("gdb port too big", [image, "--gdb", "65536"], 1, "", "--gdb wants a port"),
        ("unknown firmware", [image, "--firmware", "bios"], 1, "", "invalid choice: 'bios'"),
        ("screenshot-at alone", [image, "--screenshot-at", "x"], 1, "",
         "--screenshot-at needs --screenshot"),
        ("screenshot not PNG", [image, "--screenshot", "x.ppm"], 1, "", "writes PNG"),
        ("screenshot without a display", [image, "--screenshot", "x.png"], 1, "",
         "the machine has no display to capture"),
        ("serial log over the image", [image, "--serial-log", image], 1, "",
         "--serial-log would overwrite an input"),
        ("screenshot over the image", [png, "--ramfb", "--screenshot", png], 1, "",
         "--screenshot would overwrite an input"),
        ("serial log to a device", [image, "--serial-log", "/dev/null"], 1, "",
         "--serial-log writes a regular file, not '/dev/null'"),
        ("serial log in a missing folder",
         [image, "--serial-log", os.path.join(work, "none", "log")], 1, "",
         "cannot write the serial log: "),
        ("interactive without a terminal", [image, "--interactive"], 1, "",
         "--interactive needs a terminal"),
        ("Secure Boot under U-Boot", [image, "--secure-boot", "--firmware", "u-boot"], 1, "",
         "--secure-boot needs --firmware edk2"),
        ("variable store without Secure Boot", [image, "--vars", image], 1, "",
         "--vars needs --secure-boot"),
        ("variable store of the wrong size", [image, "--secure-boot", "--vars", image], 1, "",
         "--vars wants a variable store of 67108864 bytes"),
    ]
    for name, args, status, out, err in cases:
        code, o, e = run(args)
        check(f"command line: {name}", code == status and out in o and err in e,
              f"status {code} (want {status}), stdout {o[:200]!r}, stderr {e!r}")


def cleaning():
    cases = [
        (b"\x1b[1mKey press reboots...\x1b[m\r\n", b"Key press reboots...\n"),
        (b"EFI Zo::Bootstrap\r\r\n\rNo RSDP\r\n\r", b"EFI Zo::Bootstrap\nNo RSDP\n"),
        (b"\x1b[2J\x1b[01;01H\x1b[=3hBdsDxe: x\r\n", b"BdsDxe: x\n"),
        (b"\x1b7\x1b[r\x1b[999;999H\x1b[6n\x1b8** Unable **", b"** Unable **"),
        (b"autoboot:  2 \x08\x08\x08 0 \r\n", b"autoboot:  2  0 \n"),
        (b"a\x00b\tc\x7f\n", b"ab\tc\n"),
        (b"\x1b[1m\x1b[33m\x1b[40mShell> \x1b[0m", b"Shell> "),
    ]
    for raw, want in cases:
        got = console.clean(raw)
        check(f"clean {raw!r}", got == want, f"gives {got!r}, want {want!r}")


EDK2_EXCEPTION = (b"BdsDxe: starting Boot0001 \"UEFI Misc Device\"\r\n\r\n\r\n"
                  b"Synchronous Exception at 0x000000007C743000\r\n")
EDK2_SHELL = (b"BdsDxe: failed to load Boot0001 \"UEFI Misc Device\" from PciRoot(0x0)/"
              b"Pci(0x1,0x0): Out of Resources\r\nBdsDxe: loading Boot0002 \"EFI Internal Shell\""
              b"\r\n\x1b[2J\x1b[01;01HUEFI Interactive Shell v2.2\r\n")
UBOOT_PROMPT = b"Net:   No ethernet found.\r\nHit any key to stop autoboot:  2 \r\n=> "
UBOOT_FAILED = (UBOOT_PROMPT + b"boot\r\n** Unable to read file ubootefi.var **\r\n"
                b"** Reading file would overwrite reserved memory **\r\n"
                b"Failed to load 'efi/boot/bootaa64.efi'\r\nEFI LOAD FAILED: continuing...\r\n=> ")
UBOOT_ABORT = (b"Booting /efi\\boot\\bootaa64.efi\r\n\"Synchronous Abort\" handler, "
               b"esr 0x02000000\r\nelr: 0000000000001000\r\nResetting CPU ...\r\n")
LOADER_EXCEPTION = b"Unexpected exception: synchronous\r\n\r\n\x1b[1mKey press reboots...\x1b[m\r\n"
SB_REFUSED = (b"BdsDxe: loading Boot0001 \"UEFI Misc Device\" from PciRoot(0x0)/Pci(0x1,0x0)\r\n"
              b"BdsDxe: failed to load Boot0001 \"UEFI Misc Device\" from PciRoot(0x0)/Pci(0x1,0x0)"
              b": Access Denied\r\n")
SB_SHELL_REFUSED = (b"BdsDxe: failed to start Boot0002 \"EFI Internal Shell\" from Fv(64074AFE-340A"
                    b"-4BE6-94BA-91B5B4D0F71E)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1): "
                    b"Security Violation\r\nBdsDxe: No bootable option or device was found.\r\n")


def firmware_failures():
    edk2, uboot, secure = firmware.Edk2(), firmware.UBoot(), firmware.Edk2SecureBoot()
    answered = UBOOT_PROMPT.index(b"=> ") + 3
    # (name, firmware, log, where the wait was answered, expected description)
    cases = [
        ("EDK2 exception", edk2, EDK2_EXCEPTION, None,
         "firmware exception (Synchronous Exception at 0x000000007C743000)"),
        ("EDK2 shell names the load failure", edk2, EDK2_SHELL, None,
         "the firmware did not start the image and entered the EFI shell (Out of Resources)"),
        ("the loader's own exception is not the firmware's", edk2, LOADER_EXCEPTION, None, None),
        ("U-Boot abort", uboot, UBOOT_ABORT, None,
         'firmware exception ("Synchronous Abort" handler, esr 0x02000000)'),
        ("U-Boot prompt before the boot was asked for", uboot, UBOOT_PROMPT, None, None),
        ("U-Boot prompt that answered the count-down", uboot, UBOOT_PROMPT, answered, None),
        ("a guest that prints the prompt's text and goes on", uboot,
         UBOOT_PROMPT + b"boot\r\nEFI Zo::Bootstrap\r\n=> not a prompt\r\n", answered, None),
        ("U-Boot back at the prompt after boot", uboot, UBOOT_FAILED, answered,
         "the firmware did not start the image and returned to its prompt "
         "(Reading file would overwrite reserved memory)"),
        ("Secure Boot refuses the image", secure, SB_REFUSED + SB_SHELL_REFUSED, None,
         (7, "Secure Boot refused the image (Access Denied)")),
        # The shell is refused under Secure Boot whatever became of the image.
        ("Secure Boot refuses only the shell", secure, SB_SHELL_REFUSED, None, None),
        ("Secure Boot keeps EDK2's own failures", secure, EDK2_EXCEPTION, None,
         (6, "firmware failure: firmware exception (Synchronous Exception at 0x000000007C743000)")),
    ]
    for name, fw, log, at, want in cases:
        got, _ = console.firmware_failure(fw, log, at)
        if got and isinstance(want, tuple):
            got = console.outcome(log, None, False, False, got, 7)
        elif got:
            got = got.description
        check(f"firmware failure: {name}", got == want, f"gives {got!r}, want {want!r}")


def outcomes():
    # (name, log, shutdown reason, timed out, stopped at the prompt, firmware said, status
    # QEMU ended with after a semihosting exit, status, text)
    cases = [
        ("power-off", b"PASSED", "guest-shutdown", False, False, None, None, 0, "powered off"),
        ("reset", b"", "guest-reset", False, False, None, None, 5, "machine reset"),
        ("failure path, reset after the key", LOADER_EXCEPTION + b"Rebooting.", "guest-reset",
         False, False, None, None, 2, "failure path (reset)"),
        ("failure path, stopped at the prompt", LOADER_EXCEPTION, None, False, True, None, None,
         2, "failure path (stopped at the key prompt)"),
        ("failure path never answered", LOADER_EXCEPTION, None, True, False, None, None, 2,
         "failure path (time-out)"),
        # U-Boot resets after its own exception: the exception is the outcome.
        ("firmware exception, then reset", UBOOT_ABORT, "guest-reset", False, False,
         console.Finding(console.EXIT_FIRMWARE, "x"), None, 6, "firmware failure: x"),
        ("time-out", b"", None, True, False, None, None, 3, "time-out after 7 s"),
        ("QEMU ended by itself", b"", None, False, False, None, None, 4, None),
        ("the kernel's verdict: success", b"PASSED", None, False, False, None, 0, 0,
         "the kernel reported success"),
        ("the kernel's verdict: failure", b"CHECKS FAILED", None, False, False, None, 1, 8,
         "the kernel reported failure (status 1)"),
        ("the kernel's verdict: any status", b"", None, False, False, None, 255, 8,
         "the kernel reported failure (status 255)"),
    ]
    for name, log, reason, timed_out, stopped, said, kernel, status, text in cases:
        got = console.outcome(log, reason, timed_out, stopped, said, 7, kernel)
        check(f"outcome: {name}", got == (status, text), f"gives {got!r}")


def clean_stream():
    """The console cleaned as it arrives gives the text the whole log
    gives, however the bytes are cut into pieces: every cut of a log whose
    escape sequences the cuts can split."""
    log = (b"\x1b[2J\x1b[01;01HBdsDxe: x\r\n\x1b[1mKey press reboots...\x1b[m\r\n"
           b"\x1b[1m\x1b[33mShell> \x1b[0m\x1b(B\x1b7ab\x1b[12;4Hz\r\n")
    want = console.clean(log)
    bad = []
    for first in range(1, len(log)):
        for second in range(first, len(log)):
            stream = console.Clean_stream()
            got = b"".join(stream.feed(piece) for piece in
                           (log[:first], log[first:second], log[second:])) + stream.finish()
            if got != want:
                bad.append((first, second, got))
    check("clean as it arrives: every cut gives the whole log's text", not bad,
          f"{len(bad)} cuts differ, first {bad[:1]!r}, want {want!r}")
    stream = console.Clean_stream()
    check("clean as it arrives: a finished line is not held back",
          stream.feed(b"Shell> \x1b[0mok\r\n") == b"Shell> ok\n")


def sequence():
    seq = console.Sequence([(b"one", 1), (b"two", 2), (b"one", 3)])
    first = seq.matches(b"two one")       # "two" before "one" does not count
    second = seq.matches(b"two one two")
    third = seq.matches(b"two one two one")
    check("texts are answered in order, each after the previous one",
          (first, second, third) == ([1], [2], [3]), f"gives {first}, {second}, {third}")


def main():
    with tempfile.TemporaryDirectory(prefix="zo-run-test-") as work:
        command_line(work)
    cleaning()
    firmware_failures()
    outcomes()
    clean_stream()
    sequence()
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
