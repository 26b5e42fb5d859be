"""zo-run's command line. zo-run boots a Zo boot image on QEMU's Arm virt
machine under EDK2 or U-Boot.

Makes a boot disk with the image as EFI/BOOT/BOOTAA64.EFI, starts QEMU,
streams the serial console to standard output and ends with a status that
says how the guest ended: the firmware facts' record of them
(firmware_facts.json, which zo-image plan predicts from) and the signals
that stop a run make the list --help ends with.
"""

import argparse
import io
import json
import math
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
from typing import TYPE_CHECKING, BinaryIO, List, NoReturn, Optional, Sequence, Tuple

from zorun import (BIN_DIR, COMMIT, LOADER_SYMBOLS, VERSION, ZO_IMAGE, console, disk,
                   firmware, stop_signals, streams)
from zorun.command import cpu_models, has_display, option_value, qemu_command
from zorun.facts import FACTS
# A boot's own modules (zorun.run, zorun.debugger) are imported by the boot:
# --dump-dtb, which every zo-image plan runs, needs none of them.
if TYPE_CHECKING:
    from zorun.debugger import Debugger

DEFAULT_TIMEOUT = 60.0
DEFAULT_GDB_PORT = 1234
DEFAULT_CPU = FACTS["board"]["cpu"]
DEFAULT_LOADER_SYMBOLS = LOADER_SYMBOLS
ELF_MAGIC = b"\x7fELF"


class Usage(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # Status 2 is the loader's failure path: usage errors are 1.
        self.print_usage(sys.stderr)
        self.exit(console.EXIT_USAGE, f"zo-run: {message}\n")


def exit_statuses() -> List[Tuple[str, str]]:
    """zo-run's exit statuses as (number, meaning): the firmware facts'
    record of them in order, then those of the signals that stop a run."""
    out = [(str(s["status"]), s["meaning"])
           for s in sorted(console.STATUSES.values(), key=lambda s: s["status"])]
    stops = sorted(stop_signals.SIGNALS)
    names = [signal.Signals(s).name for s in stops]
    out.append((", ".join(str(stop_signals.Stopped(s).status) for s in stops),
                f"stopped by {', '.join(names[:-1])} or {names[-1]}"))
    return out


def status_epilog() -> str:
    return "exit status:\n" + "\n".join(f"  {n:>3} {meaning}" for n, meaning in exit_statuses())


def parser() -> Parser:
    p = Parser(
        prog="zo-run",
        usage="zo-run IMAGE [OPTIONS] [-- QEMU-ARGS]",
        description="Boot a Zo boot image on QEMU's Arm virt machine and tell how it ended.",
        epilog=status_epilog(),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("image", metavar="IMAGE", nargs="?",
                   help="the boot image (zo-image build's output; none with --dump-dtb)")
    p.add_argument("--version", action="version", version=f"zo-run {VERSION} (commit {COMMIT})")
    m = p.add_argument_group("machine")
    # The machine's options, their values and their help are zo-image
    # machine's table; they are read by zo-image machine too (read_machine):
    # here they are only collected as given.
    for o in machine_options():
        name, value = o["name"], o["argument"]
        if value is None:
            m.add_argument(name, action="store_true", help=o["help"])
        elif value.startswith("["):
            m.add_argument(name, nargs="?", const=True, default=None, metavar=value[1:-1],
                           help=o["help"])
        else:
            m.add_argument(name, metavar=value, help=o["help"],
                           default=firmware.DEFAULT if name == "--firmware" else None)
    m.add_argument("--cpu", default=DEFAULT_CPU, metavar="MODEL",
                   help=f"CPU model, as QEMU's -cpu takes it (default {DEFAULT_CPU})")
    firmware.add_arguments(m)
    m.add_argument("--tpm", action="store_true",
                   help="attach a software TPM (swtpm); after the run, hold its PCRs 8 and 9 "
                        "to those zo-image predicts for the image")
    m.add_argument("--tpm-state", metavar="DIR",
                   help="keep the TPM's state in DIR across runs (implies --tpm)")
    m.add_argument("--tpm-expect", metavar="FILE.json",
                   help="hold the PCRs to FILE.json, zo-image's JSON prediction for another "
                        "image, instead of the booted image's (implies --tpm)")
    m.add_argument("--qemu", default="qemu-system-aarch64", metavar="PROGRAM",
                   help="the QEMU program (default qemu-system-aarch64)")
    r = p.add_argument_group("run")
    r.add_argument("--timeout", type=seconds, default=None, metavar="S",
                   help=f"seconds until the run ends as a time-out; 0 for none (default "
                        f"{DEFAULT_TIMEOUT:g}, none with --gdb or --interactive)")
    r.add_argument("--key-after", action="append", default=[], metavar="TEXT",
                   help="send a key on the serial line when TEXT appears (repeatable, in "
                        "order), e.g. to answer the loader's -wait")
    r.add_argument("--reset-on-failure", action="store_true",
                   help="answer the failure path's key press and end at the reset (without "
                        "it, the run ends as soon as the failure path has been printed)")
    r.add_argument("--interactive", action="store_true",
                   help="the terminal is the serial console: keys go to the guest (Ctrl-C "
                        "stops the run); nothing is answered on the guest's behalf")
    r.add_argument("--gdb", nargs="?", const=DEFAULT_GDB_PORT, default=None, type=int,
                   metavar="PORT",
                   help=f"start QEMU's gdbstub on localhost:PORT (default {DEFAULT_GDB_PORT}) "
                        "and wait for the debugger before the first instruction; prints the "
                        "gdb-multiarch command that attaches with the symbols of the image's "
                        "programs and of the loader")
    o = p.add_argument_group("output")
    o.add_argument("--serial-log", metavar="FILE",
                   help="also write the serial console to FILE, escape sequences and control "
                        "bytes removed")
    o.add_argument("--screenshot", metavar="FILE.png",
                   help="save the display as PNG as the guest ends the machine (power-off "
                        "or semihosting exit), or at --screenshot-at")
    o.add_argument("--screenshot-at", metavar="TEXT",
                   help="take the screenshot when TEXT appears on the console (the machine "
                        "stops for it and goes on)")
    o.add_argument("--print-cmd", action="store_true",
                   help="print the QEMU command line on standard error before starting it")
    o.add_argument("--keep", action="store_true",
                   help="keep the run's temporary folder (boot disk, variable store, symbol "
                        "files), so that the --print-cmd command can be run again; its path "
                        "goes to standard error")
    o.add_argument("--dump-dtb", metavar="FILE",
                   help="boot nothing: have QEMU write the device tree of this machine to FILE "
                        "(zo-image plan reads it)")
    o.add_argument("--loader-symbols", metavar="ELF", default=DEFAULT_LOADER_SYMBOLS,
                   help="the loader's unstripped ELF, to name the code at the addresses of an "
                        "exception report and for --gdb (default: bootstrap.debug next to "
                        "zo-run)")
    return p


_machine_options: Optional[list] = None


def machine_options() -> list:
    """zo-image machine's table of the machine options: each option's name,
    its value as the usage shows it (None for a flag, "[WxH]" for one that
    may be left out) and its help. zo-run cannot run without zo-image."""
    global _machine_options
    if _machine_options is None:
        try:
            p = subprocess.run([ZO_IMAGE, "machine", "--options"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            _machine_options = json.loads(p.stdout) if p.returncode == 0 else None
        except (OSError, subprocess.TimeoutExpired, ValueError):
            _machine_options = None
        if _machine_options is None:
            print(f"zo-run: cannot read the machine options with {ZO_IMAGE}", file=sys.stderr)
            raise SystemExit(console.EXIT_USAGE)
    return _machine_options


def read_machine(args: argparse.Namespace) -> None:
    """The machine's options as zo-image plan reads them, by the reader
    both share (zo-image machine): args then holds the values QEMU gets,
    in the form it gets them, and args.machine_words the words that reader
    took (for zo-image plan), or Usage says what was refused."""
    given = []
    for o in machine_options():
        name = o["name"]
        value = getattr(args, name[2:].replace("-", "_"))
        if value is True:
            given.append(name)
        elif value not in (None, False):
            given.append(f"{name}={value}")
    try:
        p = subprocess.run([ZO_IMAGE, "machine"] + given, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Usage(f"cannot read the machine options with {ZO_IMAGE}: {e}") from None
    if p.returncode != 0:
        why = p.stderr.decode(errors="replace").splitlines()
        raise Usage(why[0].removeprefix("zo-image machine: ") if why else
                    f"{ZO_IMAGE} machine ended with {p.returncode}")
    args.machine_words = given
    machine = json.loads(p.stdout)
    args.mem, args.cpus = machine["mem"], machine["cpus"]
    args.ramfb = machine["ramfb_size"] if machine["ramfb"] else None
    args.smmu, args.el2 = machine["smmu"], machine["el2"]


def seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"not a number of seconds: '{text}' (a finite "
                                         "number >= 0; 0 for none)")
    return value


def split_argv(argv: Sequence[str]) -> Tuple[List[str], List[str]]:
    """Options before "--", QEMU's own arguments after it. A --gdb not
    followed by a port number takes the default port."""
    argv, extra = list(argv), []
    if "--" in argv:
        i = argv.index("--")
        argv, extra = argv[:i], argv[i + 1:]
    out = []
    for i, a in enumerate(argv):
        out.append(a)
        if a == "--gdb" and not (i + 1 < len(argv) and argv[i + 1].isdigit()):
            out.append(str(DEFAULT_GDB_PORT))
    return out, extra


# The options whose value is a file or a text: an empty one is a slip (a
# variable that was not set), refused rather than taken for no option.
NOT_EMPTY = (("IMAGE", "image"), ("--serial-log", "serial_log"), ("--screenshot", "screenshot"),
             ("--screenshot-at", "screenshot_at"), ("--dump-dtb", "dump_dtb"),
             ("--loader-symbols", "loader_symbols"), ("--vars", "vars"), ("--qemu", "qemu"),
             ("--cpu", "cpu"))
OUTPUTS = (("--serial-log", "serial_log"), ("--screenshot", "screenshot"),
           ("--dump-dtb", "dump_dtb"))


def check_not_empty(args: argparse.Namespace) -> None:
    for option, dest in NOT_EMPTY:
        if getattr(args, dest) == "":
            raise Usage(f"{option} wants a value, not an empty one")
    if "" in args.key_after:
        raise Usage("--key-after wants a text, not an empty one")


def run_inputs(args: argparse.Namespace, fw: firmware.Firmware) -> List[Tuple[str, str]]:
    """(what, path) of every file the run reads that is there: zo-run's own
    program, the image, the firmware's files, the QEMU program, the loader's
    debug file, and zo-image for --gdb."""
    qemu = shutil.which(args.qemu)
    package = os.path.dirname(os.path.realpath(__file__))
    own = [os.path.join(BIN_DIR, "zo-run")] + [os.path.join(package, name)
                                               for name in sorted(os.listdir(package))]
    given = [("zo-run's own files", path) for path in own] + [
             ("the image", args.image), ("--vars", args.vars),
             ("--loader-symbols", args.loader_symbols), ("the --qemu program", qemu),
             ("the firmware", fw.code),
             ("the firmware's variable store", getattr(fw, "vars_template", None)),
             ("zo-image", ZO_IMAGE if args.gdb is not None else None)]
    return [(what, path) for what, path in given if path and os.path.exists(path)]


def check_outputs(args: argparse.Namespace, fw: firmware.Firmware) -> None:
    """What the run writes is never one of its inputs, nor a device, nor
    what another of its outputs writes."""
    inputs = run_inputs(args, fw)
    written: List[Tuple[str, str]] = []
    for option, dest in OUTPUTS:
        path = getattr(args, dest)
        if path is None:
            continue
        folder = os.path.dirname(os.path.abspath(path))
        if not os.path.isdir(folder):
            raise Usage(f"{option}: no such folder: '{folder}'")
        if os.path.exists(path):
            if not os.path.isfile(path):
                raise Usage(f"{option} writes a regular file, not '{path}'")
            for what, given in inputs:
                if os.path.samefile(path, given):
                    raise Usage(f"{option} would overwrite an input ({what}): '{path}'")
        for other, earlier in written:
            if os.path.abspath(path) == os.path.abspath(earlier) or (
                    os.path.exists(path) and os.path.samefile(path, earlier)):
                raise Usage(f"{option} and {other} would write the same file: '{path}'")
        written.append((option, path))


def check_loader_symbols(args: argparse.Namespace) -> None:
    """The loader's debug file, when it is there (it need not be, beside an
    installed zo-run), is an ELF file; one named on the command line is
    there."""
    path = args.loader_symbols
    if not os.path.exists(path):
        if path != DEFAULT_LOADER_SYMBOLS:
            raise Usage(f"--loader-symbols: no such file: '{path}'")
        return
    if not os.path.isfile(path):
        raise Usage(f"--loader-symbols reads a regular file, not '{path}'")
    try:
        with open(path, "rb") as f:
            magic = f.read(4)
    except OSError as e:
        raise Usage(f"--loader-symbols: cannot read '{path}': {e.strerror}") from None
    if magic != ELF_MAGIC:
        raise Usage(f"--loader-symbols wants the loader's ELF file, not '{path}' "
                    "(it has no ELF header)")


def check_args(args: argparse.Namespace, extra: List[str]) -> None:
    check_not_empty(args)
    if args.image is None and args.dump_dtb is None:
        raise Usage("the following arguments are required: IMAGE")
    if args.image is not None and not os.path.isfile(args.image):
        if os.path.exists(args.image):
            raise Usage(f"the image is not a regular file: '{args.image}'")
        raise Usage(f"no such image: {args.image}")
    read_machine(args)
    # The default model is the board's: only a model of the user's is looked
    # up, which costs a start of QEMU.
    models = cpu_models(args.qemu) if args.cpu != DEFAULT_CPU else None
    if models is not None and args.cpu.split(",")[0] not in models:
        raise Usage(f"--cpu: QEMU has no CPU model '{args.cpu.split(',')[0]}' ({args.qemu} "
                    "-cpu help names them)")
    if args.gdb is not None and not 0 < args.gdb < 65536:
        raise Usage(f"--gdb wants a port from 1 to 65535, not {args.gdb}")
    if args.screenshot_at is not None and args.screenshot is None:
        raise Usage("--screenshot-at needs --screenshot")
    if args.screenshot is not None and not args.screenshot.endswith(".png"):
        raise Usage(f"--screenshot writes PNG: name the file .png, not '{args.screenshot}'")
    if args.screenshot is not None and not has_display(args, extra):
        raise Usage("--screenshot: the machine has no display to capture (add --ramfb)")
    check_loader_symbols(args)
    if args.interactive and not sys.stdin.isatty():
        raise Usage("--interactive needs a terminal on standard input")
    if args.tpm_state or args.tpm_expect:
        args.tpm = True
    if args.tpm and args.dump_dtb:
        raise Usage("--dump-dtb boots nothing: it takes no TPM")
    if args.tpm_expect and not os.path.isfile(args.tpm_expect):
        raise Usage(f"--tpm-expect reads a regular file, not '{args.tpm_expect}'")
    if args.tpm_state and os.path.exists(args.tpm_state) and not os.path.isdir(args.tpm_state):
        raise Usage(f"--tpm-state is a folder, not '{args.tpm_state}'")
    if args.tpm and not shutil.which("swtpm"):
        raise Usage("--tpm needs swtpm (scripts/install-deps.sh installs it)")
    if args.timeout is None:
        args.timeout = 0 if (args.gdb is not None or args.interactive) else DEFAULT_TIMEOUT


def open_serial_log(args: argparse.Namespace) -> Optional[BinaryIO]:
    """The serial log, opened before anything starts: a path that cannot be
    written ends the run at once."""
    if args.serial_log is None:
        return None
    try:
        return open(args.serial_log, "wb")
    except OSError as e:
        raise Usage(f"cannot write the serial log: {e}") from None


def with_symbols(args: argparse.Namespace, extra: List[str],
                 workdir: str) -> Optional["Debugger"]:
    """For --gdb: the debugger's command with the symbols of the image's
    programs and of the loader; None (and why) when they cannot be had."""
    if args.gdb is None:
        return None
    from zorun import debugger
    try:
        return debugger.prepare(args, extra, workdir, ZO_IMAGE)
    except (debugger.DebuggerError, OSError, ValueError, KeyError, IndexError,
            struct.error) as e:
        print(f"zo-run: no symbols for the debugger: {e}", file=sys.stderr)
        return None


def main(argv: Optional[Sequence[str]] = None) -> int:
    """zo-run with ARGV (default: its own arguments); its exit status."""
    streams.open_closed()
    streams.unfailing_stderr()
    stop_signals.catch()
    try:
        return zo_run(sys.argv[1:] if argv is None else argv)
    except stop_signals.Stopped as e:
        print(f"\nzo-run: stopped by {e}", file=sys.stderr)
        return e.status
    except Exception as e:  # noqa: BLE001 - one line and a status, never a traceback
        print(f"\nzo-run: unexpected error: {type(e).__name__}: {e}", file=sys.stderr)
        return console.EXIT_USAGE


def zo_run(argv: Sequence[str]) -> int:
    argv, extra = split_argv(argv)
    # --help and --version: argparse drops an error of standard output's, so
    # the text is written here, and checked.
    text, sys.stdout = sys.stdout, io.StringIO()
    try:
        args = parser().parse_args(argv)
    except SystemExit as e:
        error = streams.write_stdout(sys.stdout.getvalue(), text)
        if error:
            print(f"zo-run: cannot write standard output: {error.strerror}", file=sys.stderr)
            return console.EXIT_USAGE
        return e.code if isinstance(e.code, int) else console.EXIT_USAGE
    finally:
        if isinstance(sys.stdout, io.StringIO):
            sys.stdout = text
    try:
        check_args(args, extra)
        fw = firmware.select(args)
        problem = fw.check()
        if problem:
            raise Usage(problem)
        check_outputs(args, fw)
        serial_log = open_serial_log(args)
    except Usage as e:
        print(f"zo-run: {e}", file=sys.stderr)
        return console.EXIT_USAGE

    workdir = None
    tpm = None
    try:
        try:
            workdir = os.path.abspath(tempfile.mkdtemp(prefix="zo-run-"))
        except OSError as e:
            raise disk.DiskError(f"cannot make the run's temporary folder: {e}") from None
        # QEMU's socket path (a Unix socket's address) is at most 107 bytes.
        if len(os.fsencode(os.path.join(workdir, "qmp.sock"))) > 107:
            raise disk.DiskError(f"the temporary folder's path is too long for QEMU's socket "
                                 f"(at most 98 bytes): {workdir} (set TMPDIR)")
        if args.dump_dtb is not None:
            return dump_dtb(args, fw, extra, workdir)
        boot_disk = disk.make_disk(args.image, workdir)
        from zorun.run import Run, ended_with_zo_run
        if args.tpm:
            from zorun.tpm import Tpm, TpmError
            try:
                tpm = Tpm(workdir, args.tpm_state)
                tpm.start(ended_with_zo_run())
            except TpmError as e:
                print(f"zo-run: {e}", file=sys.stderr)
                return console.EXIT_USAGE
            extra = tpm.qemu_args() + extra
        status = Run(args, fw, extra, workdir, boot_disk, serial_log,
                     with_symbols(args, extra, workdir)).run()
        return measured(args, tpm, status) if tpm else status
    except disk.DiskError as e:
        print(f"zo-run: {e}", file=sys.stderr)
        return console.EXIT_USAGE
    finally:
        if tpm:
            tpm.stop()
        if serial_log:
            serial_log.close()
        if workdir and args.keep:
            print(f"zo-run: kept {workdir}", file=sys.stderr)
        elif workdir:
            shutil.rmtree(workdir, ignore_errors=True)


def measured(args: argparse.Namespace, tpm, status: int) -> int:
    """After a run with --tpm: the TPM's PCRs 8 and 9 against the
    prediction. A mismatch, or PCRs that cannot be read or compared, takes
    the place of a status that says the run went well."""
    from zorun import tpm as tpms
    source = f"'{args.tpm_expect}'" if args.tpm_expect else "the image"
    try:
        text, mismatch = tpms.verdict(tpm.read_pcrs(),
                                      tpms.predicted(ZO_IMAGE, args.image, args.tpm_expect),
                                      source)
    except tpms.TpmError as e:
        text, mismatch = str(e), True
    print(f"zo-run: {text}", file=sys.stderr)
    return console.EXIT_PCR_MISMATCH if mismatch and status == console.EXIT_OFF else status


def dump_dtb(args: argparse.Namespace, fw: firmware.Firmware, extra: List[str],
             workdir: str) -> int:
    """The machine's own command line with dumpdtb: QEMU writes the tree it
    would hand the firmware and ends before running anything."""
    empty = os.path.join(workdir, "empty.img")
    open(empty, "wb").close()
    cmd = qemu_command(args, fw, empty, os.path.join(workdir, "qmp.sock"), workdir, extra)
    at = cmd.index("-M") + 1
    cmd[at] += f",dumpdtb={option_value(os.path.abspath(args.dump_dtb))}"
    if args.print_cmd:
        print(shlex.join(cmd), file=sys.stderr)
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        print(f"zo-run: cannot run {args.qemu}: {e}", file=sys.stderr)
        return console.EXIT_QEMU
    if p.returncode != 0 or not os.path.isfile(args.dump_dtb):
        err = p.stderr.decode(errors="replace").strip()
        print(f"zo-run: QEMU did not write the device tree: {err}", file=sys.stderr)
        return console.EXIT_QEMU
    return console.EXIT_OFF
