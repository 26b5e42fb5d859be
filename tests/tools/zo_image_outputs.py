#!/usr/bin/env python3
"""What zo-image writes, where it goes wrong outside the tool: standard
output full, closed or a terminal; "-" where it is no standard output; a run
ended by a signal while its output is half written; image names that are
no plain text in the plan's report and picture; a manifest with a
byte-order mark. Each case has the exit status, the one message and the
folder (names and digests) as its oracle.

  zo_image_outputs.py ZO_IMAGE BIN_DIR DTB
"""

import hashlib
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from harness import Checks

LOAD = 0x4c000000  # inside the tree fixture's 256 MiB of RAM
KEY = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.key"
CERT = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.pem"

checks = Checks("zo-image outputs")
check = checks.check


def listing(folder):
    """Every name in folder, hidden ones included, with its content's digest."""
    out = {}
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        with open(p, "rb") as f:
            out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


def main(zo_image, bindir, dtb):
    work = tempfile.mkdtemp(prefix="zo-image-outputs-")
    try:
        run(zo_image, bindir, dtb, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return checks.finish()


def run(zo_image, bindir, dtb, work):
    def path(name):
        return os.path.join(work, name)

    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")

    def zo(args, stdout=subprocess.PIPE, cwd=work):
        p = subprocess.run([zo_image] + args, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, env=env, timeout=60)
        return p.returncode, p.stdout or b"", p.stderr.decode(errors="replace")

    def write(name, data):
        with open(path(name), "wb") as f:
            f.write(data)

    guests = (f"kernel {bindir}/zo-kernel.elf\nzeltor {bindir}/zeltor.elf\n"
              f"roottask {bindir}/roottask.elf\n").encode()
    write("m", guests + b"module payload\n")
    write("payload", b"payload bytes\n")
    loader = os.path.join(bindir, "bootstrap.efi")
    build = ["build", "--loader", loader, "--manifest", "m"]
    status, _, err = zo(build + ["-o", "boot.efi"])
    if not check(status == 0, f"the image to work on: {err}"):
        return
    with open(path("boot.efi"), "rb") as f:
        image = f.read()

    def standard_output():
        # Standard output full, closed, or its output lost another way: exit
        # 1 with the one message, for what prints and for what writes "-".
        full = "No space left on device"
        closed = "Bad file descriptor"
        plan = ["plan", "boot.efi", "--dtb", dtb, "--mem", "256", "--load-addr", hex(LOAD)]
        cases = [
            (["info", "--json", "boot.efi"], "full", "cannot write standard output: " + full),
            (["info", "boot.efi"], "closed", "cannot write standard output: " + closed),
            (["verify", "-v", "boot.efi"], "full", "cannot write standard output: " + full),
            (["--help"], "full", "cannot write standard output: " + full),
            (["extract", "boot.efi", "3", "-o", "-"], "full", "cannot write '-': " + full),
            (build + ["-o", "-"], "closed", "cannot write '-': " + closed),
            (plan, "full", "plan: cannot write standard output: " + full),
            (plan + ["--json"], "closed", "plan: cannot write standard output: " + closed),
        ]
        for args, how, message in cases:
            before = listing(work)
            if how == "full":
                with open("/dev/full", "wb") as full_file:
                    status, _, err = zo(args, stdout=full_file)
            else:
                p = subprocess.run([zo_image] + args, cwd=work, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, env=env, timeout=60,
                                   preexec_fn=lambda: os.close(1))
                status, err = p.returncode, p.stderr.decode(errors="replace")
            check(status == 1 and err == f"zo-image{'' if message.startswith('plan') else ':'} "
                  f"{message}\n", f"{' '.join(args)} onto {how} standard output: status {status}, "
                  f"{err!r}")
            check(listing(work) == before, f"{' '.join(args)} onto {how}: the folder changed")
        # A closed standard output is no number for an output file to take.
        p = subprocess.run([zo_image] + build + ["-o", "closed.efi"], cwd=work, env=env,
                           stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1), timeout=60)
        status, out, err = zo(["verify", "closed.efi"])
        check(p.returncode == 0 and status == 0, f"build with standard output closed: "
              f"{p.stderr!r}, verify {err!r}")
        os.remove(path("closed.efi"))

    def dash_and_terminal():
        # Binary output onto a terminal is refused, unless asked for.
        terminal = "standard output is a terminal (--force writes there all the same)"
        sign = ["--key", KEY, "--cert", CERT, "--pass-file", "pass"]
        write("pass", b"snakeoil\n")
        cases = [
            (build + ["-o", "-"], 1, f"zo-image: cannot write '-': {terminal}\n", b""),
            (["extract", "boot.efi", "payload", "-o", "-"], 1,
             f"zo-image: cannot write '-': {terminal}\n", b""),
            (["sign", "boot.efi", *sign, "-o", "-"], 1,
             f"zo-image: cannot write '-': {terminal}\n", b""),
            (["extract", "boot.efi", "payload", "-o", "-", "--force"], 0, "", b"payload bytes\n"),
            (["info", "boot.efi"], 0, "", None),
        ]
        for args, want_status, want_err, want_out in cases:
            before = listing(work)
            master, slave = pty.openpty()
            # Raw, so that the bytes come back as they were written.
            subprocess.run(["stty", "raw", "-echo"], stdin=slave, check=True)
            p = subprocess.run([zo_image] + args, cwd=work, stdout=slave, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, env=env, timeout=60)
            os.close(slave)
            got = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal is closed and read to its end
                    break
                if not chunk:
                    break
                got += chunk
            os.close(master)
            err = p.stderr.decode(errors="replace")
            check(p.returncode == want_status and err == want_err
                  and (want_out is None or got == want_out),
                  f"{' '.join(args)} onto a terminal: status {p.returncode}, {err!r}, {got[:40]!r}")
            check(listing(work) == before, f"{' '.join(args)} onto a terminal: the folder changed")
        os.remove(path("pass"))

        # "plan --svg -" would mix the picture into the report.
        status, out, err = zo(["plan", "boot.efi", "--dtb", dtb, "--mem", "256", "--load-addr",
                               hex(LOAD), "--json", "--svg", "-"])
        check(status == 1 and out == b"" and err.startswith(
            "zo-image plan: --svg wants a file (standard output carries the report)\n"),
            f"plan --svg -: status {status}, {err!r}")

    def interrupted():
        # The signal comes while the output is complete beside its place and
        # not yet renamed there: the debugger holds the run at rename() and
        # delivers it. The temporary file is there then, and gone after.
        write("old.bin", b"the old output\n")
        write("image.efi", image)
        write("pass", b"snakeoil\n")
        sign_args = ["--key", KEY, "--cert", CERT, "--pass-file", "pass"]
        cases = [
            (build + ["-o", "old.bin"], "SIGINT"),
            (build + ["-o", "new.efi", "--sign-key", KEY, "--sign-cert", CERT,
                      "--sign-pass-file", "pass"], "SIGTERM"),
            (["sign", "image.efi", *sign_args], "SIGTERM"),
            (["sign", "image.efi", *sign_args, "-o", "new.efi"], "SIGHUP"),
            (["extract", "boot.efi", "payload", "-o", "old.bin"], "SIGINT"),
            (["extract", "boot.efi", "3", "-o", "new.bin"], "SIGTERM"),
        ]
        for args, sig in cases:
            before = listing(work)
            p = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-ex", "handle SIGINT SIGTERM SIGHUP nostop noprint pass",
                                "-ex", "break rename", "-ex", "run",
                                "-ex", "shell ls -a", "-ex", f"signal {sig}",
                                "--args", zo_image] + args, cwd=work, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=120)
            out = p.stdout.decode(errors="replace")
            what = f"{' '.join(args)} ended by {sig}"
            check(re.search(r"^\.zo-\w{6}$", out, re.M) is not None,
                  f"{what}: no temporary file when held at rename(): {out[-500:]}")
            check(f"terminated with signal {sig}" in out, f"{what}: {out[-500:]}")
            check(listing(work) == before,
                  f"{what}: the folder was {sorted(before)}, is {sorted(listing(work))}")
        for name in ("old.bin", "image.efi", "pass"):
            os.remove(path(name))

    def hostile_names():
        # Names as the files have them: UTF-8, a terminal's control
        # sequence, a byte that is no UTF-8, a character XML cannot carry.
        names = [b"caf\xc3\xa9.bin", b"\x1b[2J.bin", b"lat\xe9.bin", b"non\xef\xbf\xbf.bin"]
        folder = os.fsencode(path("names"))
        os.mkdir(folder)
        for n in names:
            with open(os.path.join(folder, n), "wb") as f:
                f.write(b"x" * 100)
        # The kernel's name is in the loader's log too.
        kernel = b"kernel\x1b[1m.elf"
        shutil.copy(os.path.join(bindir, "zo-kernel.elf"), os.path.join(folder, kernel))
        with open(os.path.join(folder, b"m"), "wb") as f:
            f.write(b"kernel '" + kernel + b"'\n" + guests.split(b"\n", 1)[1]
                    + b"".join(b"module '" + n + b"'\n" for n in names))
        status, _, err = zo(["build", "--loader", loader, "--manifest", "names/m", "-o",
                             "names.efi"])
        check(status == 0, f"an image of oddly named modules: {err}")
        plan = ["plan", "names.efi", "--dtb", dtb, "--mem", "256", "--load-addr", hex(LOAD)]
        status, out, err = zo(plan + ["--svg", "map.svg"])
        check(status == 0, f"plan of oddly named modules: status {status}, {err}")
        report = out.split(b"\nMemory map\n", 1)[-1]
        check(b"\x1b" not in out and b"\\x1b[2J.bin" in report and b"caf\xc3\xa9.bin" in report
              and b"Scanning kernel\\x1b[1m.elf\n" in out,
              "the plan's log, map and bars show a control byte as \\x1b, UTF-8 as it is: "
              + repr([line for line in out.splitlines() if b".bin" in line][:3]))
        with open(path("map.svg"), "rb") as f:
            svg = f.read()
        root = ET.fromstring(svg)
        ns = "{http://www.w3.org/2000/svg}"
        shown = {r.get("data-name") for r in root.iter(ns + "rect")}
        labels = " ".join(t.text or "" for t in root.iter(ns + "text"))
        for want in ("café.bin", "lat\ufffd.bin", "?[2J.bin", "non\ufffd.bin"):
            check(any(s and s.endswith(want) for s in shown) and want in labels,
                  f"the picture names {want!r}: {sorted(s for s in shown if s and '.bin' in s)}")
        check(b"&#xc3;" not in svg and b"&#xe9;" not in svg,
              "the picture spells a name's bytes as Latin-1 characters")
        os.remove(path("map.svg"))

    def byte_order_mark():
        # Read as the same manifest without the mark: the same image.
        write("bom.m", b"\xef\xbb\xbf" + guests + b"module payload\n")
        status, _, err = zo(["build", "--loader", loader, "--manifest", "bom.m", "-o", "bom.efi"])
        with open(path("bom.efi"), "rb") as f:
            with_mark = f.read()
        write("bom.m", guests + b"module payload\n")
        zo(["build", "--loader", loader, "--manifest", "bom.m", "-o", "bom.efi"])
        with open(path("bom.efi"), "rb") as f:
            without = f.read()
        check(status == 0 and with_mark == without,
              f"a manifest with a byte-order mark: status {status}, {err!r}")
        # A mark elsewhere is text of the line, as before.
        write("bom.m", guests + b"\xef\xbb\xbfmodule payload\n")
        status, _, err = zo(["build", "--loader", loader, "--manifest", "bom.m", "-o", "bom.efi"])
        check(status == 1 and err.startswith("zo-image: bom.m:4: unknown directive '\ufeffmodule'"),
              f"a byte-order mark inside: status {status}, {err!r}")
        for name in ("bom.m", "bom.efi"):
            os.remove(path(name))

    for what, group in (("standard output", standard_output),
                        ("- and terminals", dash_and_terminal),
                        ("interrupted runs", interrupted),
                        ("names in the plan", hostile_names),
                        ("byte-order mark", byte_order_mark)):
        checks.group(what, group)


if __name__ == "__main__":
    sys.exit(main(*(os.path.abspath(a) for a in sys.argv[1:4])))
