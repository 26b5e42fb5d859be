"""The firmwares zo-run boots an image under.

A firmware says what QEMU needs to run it, how its own wait in front of
the boot is skipped, and by which texts on the console it reports that it
failed on its own (an exception of its own, or no image started). A
variant is a subclass (one that only loads its code differently overrides
code_args), registered in FIRMWARES or chosen in select from options of
its own declared in add_arguments.
"""

import os
import re
import shutil

from zorun import console
from zorun.command import option_value
from zorun.facts import FACTS


class Failure:
    """A text by which the firmware reports a failure of its own. `what`
    names the outcome; `detail`, a pattern with one group, adds what the
    firmware said about it (searched in the whole log). `status` is the
    run's exit status, `summary` the form of its last line."""

    def __init__(self, pattern, what, detail=None, status=console.EXIT_FIRMWARE,
                 summary="firmware failure: {}"):
        self.pattern = re.compile(pattern)
        self.what = what
        self.detail = re.compile(detail) if detail else None
        self.status = status
        self.summary = summary

    def describe(self, log, match):
        text = self.what.replace("{0}", match.group(0).decode(errors="replace").strip())
        if self.detail:
            m = self.detail.search(log)
            if m:
                text += f" ({m.group(1).decode(errors='replace').strip()})"
        return text


class Firmware:
    name = ""
    code = ""                    # the firmware file QEMU runs
    failures = ()                # Failure records, searched on the console
    # What the console watch answers on the firmware's behalf to skip its
    # wait: (text, reply) pairs, each looked for after the previous one.
    wait_answers = ()
    # Failures searched only after the last wait answer went out (a
    # firmware prompt that is only a failure once the boot was asked for).
    failures_after_answers = ()

    # Set when the options ask for what this firmware cannot do.
    problem = None

    def __init__(self, keep_wait=False):
        self.keep_wait = keep_wait

    def check(self):
        """A message when the firmware cannot run here, else None."""
        if self.problem:
            return self.problem
        if not os.path.isfile(self.code):
            return (f"{self.name} firmware {self.code} is missing "
                    "(scripts/install-deps.sh installs it)")
        return None

    def code_args(self, workdir):
        """How QEMU gets the firmware's code (and a variable store, where a
        variant has one: a fresh copy in WORKDIR as pflash)."""
        return ["-bios", self.code]

    def qemu_args(self, workdir):
        return self.code_args(workdir)

    def answers(self, interactive):
        """The (text, reply) pairs to answer; none when the person at the
        terminal answers or the wait is to be kept."""
        return [] if self.keep_wait or interactive else list(self.wait_answers)


class Edk2(Firmware):
    name = "edk2"
    code = "/usr/share/qemu-efi-aarch64/QEMU_EFI.fd"
    failures = (
        # The firmware's own exception handler, which then hangs.
        Failure(rb"(Synchronous|IRQ|FIQ|SError) Exception at 0x[0-9A-Fa-f]+",
                "firmware exception ({0})"),
        # No boot option started: the boot manager falls back to its shell.
        Failure(rb"UEFI Interactive Shell",
                "the firmware did not start the image and entered the EFI shell",
                detail=rb"BdsDxe: failed to load Boot[0-9A-Fa-f]{4} [^\r\n]*?: ([^\r\n:]+)\r?\n"),
    )

    def qemu_args(self, workdir):
        args = super().qemu_args(workdir)
        if not self.keep_wait:
            # EDK2 waits for a boot-menu key as long as QEMU's splash time.
            args += ["-boot", "menu=on,splash-time=0"]
        return args


# A boot option the firmware would not start because its signature did
# not verify (the image's; the firmware's own shell, from Fv(...), is
# refused the same way and says nothing about the image).
_REFUSAL = (rb'BdsDxe: failed to (?:load|start) Boot[0-9A-Fa-f]{4} "[^"\r\n]*" from (?!Fv\()'
            rb'[^\r\n]*?: (Access Denied|Security Violation)')


class Edk2SecureBoot(Edk2):
    """EDK2 with Secure Boot on and Debian's test key (PkKek-1-snakeoil)
    enrolled. The code and the variable store are two flash drives: the
    code read-only, the store a fresh copy of the test store for each run,
    or the store vars_file names, used in place so that what is enrolled
    in it stays."""
    code = "/usr/share/AAVMF/AAVMF_CODE.snakeoil.fd"
    vars_template = "/usr/share/AAVMF/AAVMF_VARS.snakeoil.fd"
    failures = (Failure(_REFUSAL, "Secure Boot refused the image", detail=_REFUSAL,
                        status=console.EXIT_REFUSED, summary="{}"),) + Edk2.failures

    def __init__(self, keep_wait=False, vars_file=None):
        super().__init__(keep_wait)
        self.vars_file = vars_file

    def check(self):
        problem = super().check()
        store = self.vars_file or self.vars_template
        if problem or not os.path.isfile(store):
            return problem or (f"Secure Boot variable store {store} is missing"
                               + ("" if self.vars_file else
                                  " (scripts/install-deps.sh installs it)"))
        # QEMU maps both drives as flash of the code's size.
        if os.path.getsize(store) != os.path.getsize(self.code):
            return (f"--vars wants a variable store of {os.path.getsize(self.code)} bytes "
                    f"like {self.vars_template}, not '{store}'")
        return None

    def code_args(self, workdir):
        store = self.vars_file
        if not store:
            store = os.path.join(workdir, "vars.fd")
            shutil.copyfile(self.vars_template, store)
        return ["-drive", "if=pflash,format=raw,unit=0,readonly=on,"
                          f"file={option_value(self.code)}",
                "-drive", f"if=pflash,format=raw,unit=1,file={option_value(store)}"]


class UBoot(Firmware):
    name = "u-boot"
    code = "/usr/lib/u-boot/qemu_arm64/u-boot.bin"
    # Any key ends the autoboot count-down at the prompt; "boot" then runs
    # the boot command the count-down would have run.
    wait_answers = ((b"Hit any key to stop autoboot", b" "), (b"=> ", b"boot\r"))
    failures = (
        Failure(rb'"(Synchronous Abort|IRQ|FIQ|Error)" handler, esr 0x[0-9a-fA-F]+',
                "firmware exception ({0})"),
    )
    # Back at the prompt after "boot", waiting there: no boot option
    # started. (A guest may print "=> " too, but goes on printing.)
    failures_after_answers = (
        Failure(rb"\n=> \Z", "the firmware did not start the image and returned to its prompt",
                detail=rb"\n\*\* ([^\r\n]*) \*\*\r?\nFailed to load"),
    )

    def __init__(self, keep_wait=False):
        super().__init__(keep_wait)
        if keep_wait:
            self.failures_after_answers = ()


FIRMWARES = {f.name: f for f in (Edk2, UBoot)}
# The firmwares the facts were measured for, the first the default, as the
# plan takes them.
if list(FIRMWARES) != list(FACTS["firmwares"]):
    raise ImportError(f"zo-run boots {list(FIRMWARES)}, its firmware facts name "
                      f"{list(FACTS['firmwares'])}")
DEFAULT = next(iter(FACTS["firmwares"]))


def add_arguments(parser):
    # --firmware itself is one of the machine options (zo-image machine).
    parser.add_argument("--firmware-wait", action="store_true",
                        help="keep the firmware's wait in front of the boot (EDK2's boot-menu "
                             "wait, U-Boot's autoboot count-down)")
    parser.add_argument("--secure-boot", action="store_true",
                        help="EDK2 with Secure Boot on and Debian's test key enrolled, with a "
                             "fresh copy of its variable store; a refused image ends the run "
                             "with status 7")
    parser.add_argument("--vars", metavar="FILE",
                        help="with --secure-boot: the variable store to use in place of the "
                             "test store (kept: what is enrolled in it stays)")


def select(args):
    if args.secure_boot and args.firmware == Edk2.name:
        return Edk2SecureBoot(keep_wait=args.firmware_wait, vars_file=args.vars)
    fw = FIRMWARES[args.firmware](keep_wait=args.firmware_wait)
    if args.secure_boot:
        fw.problem = "--secure-boot needs --firmware edk2"
    elif args.vars:
        fw.problem = "--vars needs --secure-boot"
    return fw
