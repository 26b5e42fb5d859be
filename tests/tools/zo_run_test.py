#!/usr/bin/env python3
"""zo-run without QEMU: its command line (usage errors exit 1, --help and
--version exit 0 on standard output), and the console watch that decides
how a run ended, on logs as the firmwares and the loader print them.

  zo_run_test.py BIN-DIR
"""

import hashlib
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

BIN = os.path.abspath(sys.argv[1])
sys.dont_write_bytecode = True
sys.path.insert(0, BIN)
from zorun import ZO_IMAGE, cli, console, debugger, firmware, symbols  # noqa: E402

import harness  # noqa: E402
from harness import Checks  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

checks = Checks("zo-run", show_passed=True)


def check(name, ok, detail=""):
    return checks.check(ok, name, detail)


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


def digests(folder):
    """Path -> SHA-256 of every file below folder."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return found


def command_line(work):
    run = zo_run_command(work)
    files = os.path.join(work, "files")
    os.mkdir(files)
    image = os.path.join(files, "any.efi")
    with open(image, "wb") as f:
        f.write(b"MZ" + bytes(510))
    png = os.path.join(files, "image.png")
    shutil.copyfile(image, png)
    # Programs zo-run would start, which no output may overwrite.
    qemu, qemu_png = os.path.join(files, "qemu"), os.path.join(files, "qemu.png")
    for program in (qemu, qemu_png):
        with open(program, "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(program, 0o755)
    elf = os.path.join(files, "loader.debug")
    shutil.copyfile(os.path.join(BIN, "bootstrap.debug"), elf)
    # (name, arguments, status, text on stdout, text on stderr)
    cases = [
        ("help", ["--help"], 0, "usage: zo-run IMAGE", ""),
        ("version", ["--version"], 0, "zo-run 1.0 (commit ", ""),
        ("no image", [], 1, "", "the following arguments are required: IMAGE"),
        ("exit statuses in --help", ["--help"], 0, "8 the kernel reported failure", ""),
        ("unknown option", [image, "--no-such-option"], 1, "", "unrecognized arguments"),
        ("missing image", [os.path.join(files, "none.efi")], 1, "", "no such image"),
        ("image is a folder", [files], 1, "", f"the image is not a regular file: '{files}'"),
        ("image is a device", ["/dev/zero"], 1, "",
         "the image is not a regular file: '/dev/zero'"),
        ("bad ramfb size", [image, "--ramfb", "1024"], 1, "", "--ramfb wants WxH"),
        ("no CPUs", [image, "--cpus", "0"], 1, "", "--cpus wants a number from 1 to 8"),
        ("CPUs not a number", [image, "--cpus", "two"], 1, "", "leading zero, not 'two'"),
        ("unknown CPU model", [image, "--cpu", "cortex-z9"], 1, "",
         "--cpu: QEMU has no CPU model 'cortex-z9'"),
        ("negative time-out", [image, "--timeout", "-1"], 1, "", "not a number of seconds: '-1'"),
        ("time-out not a number", [image, "--timeout", "nan"], 1, "", "not a number of seconds"),
        ("endless time-out", [image, "--timeout", "inf"], 1, "", "not a number of seconds"),
        ("RAM size with a bad unit", [image, "--mem", "1X"], 1, "", "leading zero, not '1X'"),
        ("no RAM", [image, "--mem", "0G"], 1, "", "leading zero, not '0G'"),
        ("neither image nor --dump-dtb", ["--ramfb"], 1, "",
         "the following arguments are required: IMAGE"),
        ("gdb port 0", [image, "--gdb", "0"], 1, "", "--gdb wants a port"),
        ("gdb port too big", [image, "--gdb", "65536"], 1, "", "--gdb wants a port"),
        ("unknown firmware", [image, "--firmware", "bios"], 1, "",
         "--firmware wants edk2 or u-boot, not 'bios'"),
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
         [image, "--serial-log", os.path.join(files, "none", "log")], 1, "",
         f"--serial-log: no such folder: '{os.path.join(files, 'none')}'"),
        ("screenshot in a missing folder",
         [image, "--ramfb", "--screenshot", os.path.join(files, "none", "x.png")], 1, "",
         f"--screenshot: no such folder: '{os.path.join(files, 'none')}'"),
        # An empty value (a variable that was not set) is no option left out.
        ("empty serial log", [image, "--serial-log="], 1, "",
         "--serial-log wants a value, not an empty one"),
        ("empty screenshot", [image, "--ramfb", "--screenshot="], 1, "",
         "--screenshot wants a value, not an empty one"),
        ("empty screenshot text", [image, "--ramfb", "--screenshot", "x.png",
                                   "--screenshot-at="], 1, "",
         "--screenshot-at wants a value, not an empty one"),
        ("empty key text", [image, "--key-after", ""], 1, "",
         "--key-after wants a text, not an empty one"),
        ("empty device tree file", ["--dump-dtb="], 1, "",
         "--dump-dtb wants a value, not an empty one"),
        ("empty image name", [""], 1, "", "IMAGE wants a value, not an empty one"),
        # Every file the run reads is an input, the programs it starts too.
        ("serial log over the QEMU program", [image, "--qemu", qemu, "--serial-log", qemu], 1,
         "", f"--serial-log would overwrite an input (the --qemu program): '{qemu}'"),
        ("screenshot over the QEMU program",
         [image, "--ramfb", "--qemu", qemu_png, "--screenshot", qemu_png], 1, "",
         "--screenshot would overwrite an input (the --qemu program)"),
        ("serial log over the loader's debug file",
         [image, "--loader-symbols", elf, "--serial-log", elf], 1, "",
         "--serial-log would overwrite an input (--loader-symbols)"),
        ("device tree over the image", [image, "--dump-dtb", image], 1, "",
         "--dump-dtb would overwrite an input (the image)"),
        ("serial log and screenshot in one file",
         [image, "--ramfb", "--serial-log", os.path.join(files, "out.png"),
          "--screenshot", os.path.join(files, "out.png")], 1, "",
         "--screenshot and --serial-log would write the same file"),
        ("loader symbols that are no ELF file", [image, "--loader-symbols", image], 1, "",
         f"--loader-symbols wants the loader's ELF file, not '{image}' (it has no ELF header)"),
        ("loader symbols that are not there",
         [image, "--loader-symbols", os.path.join(files, "none.debug")], 1, "",
         "--loader-symbols: no such file"),
        ("loader symbols that are a folder", [image, "--loader-symbols", files], 1, "",
         "--loader-symbols reads a regular file"),
        ("interactive without a terminal", [image, "--interactive"], 1, "",
         "--interactive needs a terminal"),
        ("Secure Boot under U-Boot", [image, "--secure-boot", "--firmware", "u-boot"], 1, "",
         "--secure-boot needs --firmware edk2"),
        ("variable store without Secure Boot", [image, "--vars", image], 1, "",
         "--vars needs --secure-boot"),
        ("variable store of the wrong size", [image, "--secure-boot", "--vars", image], 1, "",
         "--vars wants a variable store of 67108864 bytes"),
    ]
    before = digests(files)
    for name, args, status, out, err in cases:
        code, o, e = run(args)
        after = digests(files)
        # A refusal is one line, and leaves every file as it was.
        said = e if status == 0 else e.strip().splitlines()[-1] if e.strip() else ""
        check(f"command line: {name}", code == status and out in o and err in said
              and "Traceback" not in e and after == before,
              f"status {code} (want {status}), stdout {o[:200]!r}, stderr {e!r}, files "
              f"changed: {sorted(set(before.items()) ^ set(after.items()))}")


def zo_run_process(args, work, name, steps, stdout, env=None, stderr="pipe"):
    """zo-run as a program on a stand-in QEMU that does STEPS (fake_qemu.py),
    with a temporary folder of its own, standard input from /dev/null and
    standard output given as STDOUT says: "pipe" read to the end, "head" a
    pipe closed after its first line (as by head -1), "closed", or "full"
    (/dev/full); standard error a pipe, or "full" too. Returns (status,
    standard error, what is left in the temporary folder, processes of the
    run left, seconds taken)."""
    tmp = os.path.join(work, f"tmp-{name}")
    os.mkdir(tmp)
    qemu = os.path.join(work, "qemu-system-aarch64")
    if not os.path.exists(qemu):
        with open(qemu, "w") as f:
            f.write(f"#!/bin/sh\nexec {shlex.quote(sys.executable)} -S "
                    f"{shlex.quote(os.path.join(HERE, 'fake_qemu.py'))} \"$@\"\n")
        os.chmod(qemu, 0o755)
    env = dict(os.environ, TMPDIR=tmp, FAKE_QEMU=json.dumps(steps), **(env or {}))
    full = open("/dev/full", "wb")
    started = time.monotonic()
    p = subprocess.Popen([sys.executable, "-S", os.path.join(BIN, "zo-run"), "--qemu", qemu]
                         + args, stdin=subprocess.DEVNULL, env=env,
                         stderr=full if stderr == "full" else subprocess.PIPE,
                         stdout=full if stdout == "full" else
                         subprocess.PIPE if stdout in ("pipe", "head") else None,
                         preexec_fn=(lambda: os.close(1)) if stdout == "closed" else None)
    if stdout == "head":
        p.stdout.readline()
        p.stdout.close()
    elif stdout == "pipe":
        p.stdout.read()
    err = p.stderr.read() if p.stderr else b""
    p.wait(timeout=60)
    taken = time.monotonic() - started
    full.close()
    return (p.returncode, err.decode(errors="replace"), os.listdir(tmp),
            harness.processes_naming(tmp), taken)


def runs(work):
    """How zo-run ends a run whatever its standard output is, and whatever
    QEMU does when it starts: the status and the last line, nothing left in
    the temporary folder, no process of the run left, never a traceback."""
    image = os.path.join(work, "run.efi")
    with open(image, "wb") as f:
        f.write(b"MZ" + bytes(510))
    log = os.path.join(work, "serial.log")
    # A guest with more to say than a pipe holds, that waits for a key and
    # ends once it has one: the console must be read to the end, and the
    # key sent, with or without standard output.
    chatty = [["qmp"], ["out", "first line\r\n"], ["flood", 256 << 10],
              ["out", "Press a key\r\n"], ["key"], ["out", "key seen\r\n"], ["exit", 0]]
    answered = ["--key-after", "Press a key", "--serial-log", log, "--timeout", "30"]
    not_utf8 = b"\xff\xfe key?"
    success = "zo-run: the kernel reported success"
    # An ELF header's first bytes and nothing more, and an exception report
    # whose code zo-run would name from it.
    cut_elf = os.path.join(work, "cut.debug")
    with open(cut_elf, "wb") as f:
        f.write(b"\x7fELF\x02\x01")
    fault = [["qmp"], ["out", "  ELR: 0000000000001000  SPSR: 00000005  LR: 0000000000001004\r\n"
                              "  Loader image base: 0000000000000000\r\nKey press reboots...\r\n"],
             ["sleep", 30]]
    sfdisk_only = os.path.join(work, "sfdisk-only")
    os.mkdir(sfdisk_only)
    os.symlink(shutil.which("sfdisk"), os.path.join(sfdisk_only, "sfdisk"))
    # (name, steps, options, standard output, status, last line, environment)
    cases = [
        ("standard output a pipe closed after a line", chatty, answered, "head", 0, success),
        ("standard output closed", chatty, answered, "closed", 0, success),
        ("standard output full", chatty, answered, "full", 0, success),
        ("--key-after with bytes that are no UTF-8",
         [["qmp"], ["out", not_utf8.decode("latin-1")], ["key"], ["out", "key seen\r\n"]],
         ["--key-after", os.fsdecode(not_utf8), "--serial-log", log, "--timeout", "30"],
         "pipe", 0, success),
        ("QEMU ends at once and says nothing", [["exit", 3]], [], "pipe", 4,
         "zo-run: QEMU ended at once, with status 3, and printed nothing"),
        ("QEMU ends at once with an error",
         [["err", "qemu-system-aarch64: -device x: no such device\n"], ["exit", 1]], [],
         "pipe", 4, "zo-run: QEMU ended at once, with status 1: qemu-system-aarch64: "
                    "-device x: no such device"),
        ("QEMU killed at once", [["signal", signal.SIGKILL]], [], "pipe", 4,
         "zo-run: QEMU ended at once, killed by SIGKILL, and printed nothing"),
        ("QEMU never opens its socket", [["sleep", 120]], ["--timeout", "1"], "pipe", 4,
         "zo-run: QEMU did not open its machine protocol's socket within 1 s (--timeout), "
         "and printed nothing"),
        ("QEMU takes the connection and says nothing", [["qmp-silent"], ["sleep", 120]],
         ["--timeout", "1"], "pipe", 4,
         "zo-run: QEMU did not open its machine protocol's socket within 1 s (--timeout), "
         "and printed nothing"),
        ("the loader's debug file cut short after its ELF header", fault,
         ["--loader-symbols", cut_elf, "--timeout", "30"], "pipe", 2,
         "zo-run: failure path (stopped at the key prompt)"),
        ("the disk tools are missing", chatty, [], "pipe", 1,
         "zo-run: sfdisk is missing from PATH: it is in Debian's fdisk package "
         "(scripts/install-deps.sh installs it)", {"PATH": os.path.join(work, "none")}),
        ("mtools are missing", chatty, [], "pipe", 1,
         "zo-run: mformat is missing from PATH: it is in Debian's mtools package "
         "(scripts/install-deps.sh installs it)", {"PATH": sfdisk_only}),
    ]
    for n, (name, steps, options, stdout, status, last, *env) in enumerate(cases):
        if os.path.exists(log):
            os.remove(log)
        code, err, left, running, taken = zo_run_process([image] + options, work, str(n),
                                                         steps, stdout, *env)
        lines = err.strip().splitlines()
        logged = open(log, "rb").read() if os.path.exists(log) else b""
        # What the guest printed after the key is in the serial log: the
        # console was watched to its end.
        watched = b"key seen" in logged if "--key-after" in options else True
        check(f"run: {name}", code == status and lines and lines[-1] == last and watched
              and not left and not running and "Traceback" not in err and taken < 20,
              f"status {code} (want {status}), stderr {err[-600:]!r}, log {logged[-100:]!r}, "
              f"left {left}, running {running}, {taken:.1f} s")
    # Nothing can be said, but the status is still the boot's.
    if os.path.exists(log):
        os.remove(log)
    code, _, left, running, _ = zo_run_process([image] + answered, work, "stderr-full", chatty,
                                               "full", stderr="full")
    check("run: standard output and standard error full", code == 0 and not left
          and not running and os.path.exists(log) and b"key seen" in open(log, "rb").read(),
          f"status {code}, left {left}, running {running}")
    # zo-run's own code is an input too: a copy of it, so that a fault costs
    # no other test its zo-run.
    own = os.path.join(work, "own-bin")
    shutil.copytree(os.path.join(BIN, "zorun"), os.path.join(own, "zorun"))
    shutil.copy(os.path.join(BIN, "zo-run"), own)
    # zo-run reads its machine options through the zo-image beside it.
    os.symlink(os.path.join(BIN, "zo-image"), os.path.join(own, "zo-image"))
    target = os.path.join(own, "zorun", "run.py")
    before = digests(own)
    p = subprocess.run([sys.executable, "-S", os.path.join(own, "zo-run"), image,
                        "--serial-log", target], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    check("run: --serial-log over zo-run's own code", p.returncode == 1 and p.stderr.decode() ==
          f"zo-run: --serial-log would overwrite an input (zo-run's own files): '{target}'\n"
          and digests(own) == before, f"status {p.returncode}, {p.stderr!r}")
    code, err, _, _, _ = zo_run_process(["--help"], work, "help", [], "full")
    check("run: --help onto a full standard output", code == 1 and err.strip() ==
          "zo-run: cannot write standard output: No space left on device", f"{code} {err!r}")


PLACEHOLDER = b"P" * 40
# A module name that ends a line of gdb's command file and plants a command
# of its own; the first line then names the file of the module before it.
PLANTED_NAME = b"a\nshell touch planted\n#"
# A Python script in an ELF section, which gdb runs when it may auto-load.
SECTION_SCRIPT = b"\x04zo-run-test\nopen('planted-by-section', 'w').close()\n\x00"


def hostile_image(work):
    """An image that passes zo-image verify with two root tasks: the first,
    named "a", for node 1, the second, for node 0 (the one the board
    boots), named PLANTED_NAME and carrying SECTION_SCRIPT."""
    roottask = os.path.join(work, "a")
    shutil.copyfile(os.path.join(BIN, "roottask.elf"), roottask)
    with open(os.path.join(work, "section"), "wb") as f:
        f.write(SECTION_SCRIPT)
    scripted = os.path.join(work, PLACEHOLDER.decode())
    subprocess.run([symbols.tool("objcopy"), "--add-section",
                    f".debug_gdb_scripts={os.path.join(work, 'section')}", roottask, scripted],
                   check=True)
    manifest = os.path.join(work, "hostile.manifest")
    with open(manifest, "w") as f:
        f.write(f"kernel {BIN}/zo-kernel.elf ram=0x40000000+0x40000000 reloc\n"
                f"zeltor {BIN}/zeltor.elf\nroottask {roottask}\nattr nodes 1\nattr reloc 1\n"
                f"roottask {scripted}\nattr nodes 0\nattr reloc 1\n")
    built = os.path.join(work, "built.efi")
    subprocess.run([ZO_IMAGE, "build", "--loader", os.path.join(BIN, "bootstrap.efi"),
                    "--manifest", manifest, "-o", built], check=True, stdout=subprocess.DEVNULL)
    with open(built, "rb") as f:
        data = f.read()
    image = os.path.join(work, "hostile.efi")
    with open(image, "wb") as f:
        f.write(data.replace(PLACEHOLDER, PLANTED_NAME.ljust(len(PLACEHOLDER), b"x")))
    verify = subprocess.run([ZO_IMAGE, "verify", image], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    return image, data.count(PLACEHOLDER) > 0 and verify.returncode == 0


def debugger_scripts(work):
    """zo-run --gdb's command file for a hostile image, run by gdb-multiarch
    as a user whose gdb may auto-load scripts from anywhere: nothing of the
    image runs (no file appears in gdb's folder), each program's symbols
    come from a file of its own, at its own planned place, and a temporary
    folder gdb cannot be told of is refused."""
    if not shutil.which("gdb-multiarch"):
        check("debugger: gdb-multiarch is there (scripts/install-deps.sh installs it)", False)
        return
    image, valid = hostile_image(work)
    check("debugger: the hostile image passes zo-image verify", valid)
    plan = json.loads(subprocess.run([ZO_IMAGE, "plan", image, "--json"],
                                     stdout=subprocess.PIPE, check=True).stdout)
    entries = [(plan["outcome"][f"{kind}_entry"], index)
               for kind, index in (("kernel", 0), ("zeltor", 1), ("roottask", 3))]
    args = cli.parser().parse_args([image, "--gdb", str(harness.free_port())])
    cli.check_args(args, [])
    # (name, the run's temporary folder, what prepare refuses with)
    cases = [("a plain folder", "plain", None),
             ("blanks, quotes and a backslash in the folder", "a \"b' \\c", None),
             ("a line break in the folder", "line\nbreak", "a control character in the path")]
    for name, folder, refused in cases:
        tmp = os.path.join(work, folder)
        os.mkdir(tmp)
        cwd = os.path.join(work, f"gdb-{len(os.listdir(work))}")
        os.mkdir(cwd)
        try:
            d = debugger.prepare(args, [], tmp, ZO_IMAGE)
        except debugger.DebuggerError as e:
            check(f"debugger: {name}: refused", refused is not None and refused in str(e)
                  and not os.path.exists(os.path.join(tmp, "symbols.gdb")), str(e))
            continue
        if not check(f"debugger: {name}: written", refused is None, "not refused"):
            continue
        with open(d.script, "rb") as f:
            script = f.read()
        g = subprocess.run(["gdb-multiarch", "-batch", "-nx", "-iex", "set auto-load safe-path /",
                            "-iex", "set tcp auto-retry off", "-x", d.script]
                           + [a for entry, _ in entries for a in ("-ex", f"info symbol {entry:#x}")],
                           cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        out = g.stdout.decode(errors="replace")
        check(f"debugger: {name}: nothing of the image runs",
              not os.listdir(cwd) and b"planted" not in script, f"{os.listdir(cwd)}, {script!r}")
        for entry, index in entries:
            want = f"_start in section .text of {os.path.join(tmp, f'module-{index}.elf')}"
            check(f"debugger: {name}: the entry {entry:#x} is module {index}'s _start",
                  want in out, f"gdb said:\n{out}")
        check(f"debugger: {name}: the root task for another node has no symbols",
              b"module-2.elf" not in script and any("module 2 (roottask) is not loaded" in n
                                                    for n in d.notes), f"{d.notes}")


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
        for part in (command_line, runs, debugger_scripts):
            checks.group(part.__name__, part, work)
    for part in (cleaning, firmware_failures, outcomes, clean_stream, sequence):
        checks.group(part.__name__, part)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
