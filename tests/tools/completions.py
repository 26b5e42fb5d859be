#!/usr/bin/env python3
"""The bash completions of zo-image and zo-run, called as bash calls them
(COMP_WORDS, COMP_CWORD) in a folder with known files: commands, each
command's options, the choices of --firmware, files where a file is wanted
folders where a folder is, and nothing where a number is; a word already
quoted or escaped on the line as the shell reads it; each offer one word,
whatever the file's name holds; words on the line that would run a command if they reached sed
or the shell, run nothing. Then bash itself, on a terminal, completes a
line and runs it: a file name with a blank or a '*' arrives as one word.

  completions.py SOURCE-TREE BIN-DIR
"""

import os
import pty
import select
import subprocess
import sys
import tempfile
import time

from harness import Checks

FILES = ["loader.efi", "boot.efi", "boot.manifest", "key.pem", "virt.dtb", "my image.efi",
         "a*b.efi", "axb.efi", "q\\r.efi"]
# A folder among the files.
STATE = "state"
# Created by a word on the line that reached a shell.
RAN = "ran"

CASES = [
    # tool, words after the tool (the last is being completed), completions
    ("zo-image", [""], ["build", "info", "verify", "extract", "sign", "plan", "machine", "--help",
                        "--version"]),
    ("zo-image", ["in"], ["info"]),
    ("zo-image", ["build", "--s"], ["--sign-cert", "--sign-key", "--sign-pass-file"]),
    ("zo-image", ["build", "--loader", "lo"], ["loader.efi"]),
    # "--opt=value" as one word, and split at '=' as bash splits it.
    ("zo-image", ["build", "--manifest=boot.m"], ["--manifest=boot.manifest"]),
    ("zo-image", ["build", "--manifest", "=", "boot.m"], ["boot.manifest"]),
    ("zo-image", ["build", "-o", "b"], ["boot.efi", "boot.manifest"]),
    ("zo-image", ["info", "-"], ["--json", "--pcr", "--verbose", "-v"]),
    ("zo-image", ["verify", "b"], ["boot.efi", "boot.manifest"]),
    ("zo-image", ["sign", "boot.efi", "--key", "k"], ["key.pem"]),
    ("zo-image", ["plan", "boot.efi", "--firmware", ""], ["edk2", "u-boot"]),
    ("zo-image", ["plan", "boot.efi", "--firmware=u"], ["--firmware=u-boot"]),
    ("zo-run", ["--firmware", "=", "e"], ["edk2"]),
    ("zo-image", ["plan", "boot.efi", "--mem", ""], []),
    ("zo-image", ["plan", "boot.efi", "--dtb", "v"], ["virt.dtb"]),
    ("zo-run", ["--fi"], ["--firmware", "--firmware-wait"]),
    ("zo-run", ["--firmware", ""], ["edk2", "u-boot"]),
    ("zo-run", ["--serial-log", "b"], ["boot.efi", "boot.manifest"]),
    ("zo-run", ["--cpus", ""], []),
    ("zo-run", ["bo"], ["boot.efi", "boot.manifest"]),
    # A name with a blank is one offer; a '*' in a name or in the word is
    # no pattern.
    ("zo-image", ["info", "my"], ["my image.efi"]),
    ("zo-image", ["info", "a*"], ["a*b.efi"]),
    ("zo-image", ["info", "a"], ["a*b.efi", "axb.efi"]),
    ("zo-run", ["--serial-log=my"], ["--serial-log=my image.efi"]),
    ("zo-run", ["a*"], ["a*b.efi"]),
    # A word already quoted or escaped on the line is looked up as the shell
    # will read it.
    ("zo-image", ["info", "my\\ i"], ["my image.efi"]),
    ("zo-image", ["info", "'my i"], ["my image.efi"]),
    ("zo-image", ["info", "\"my"], ["my image.efi"]),
    ("zo-run", ["--serial-log='my"], ["--serial-log=my image.efi"]),
    # Inside double quotes a backslash stays before anything but $, `, " and \.
    ("zo-image", ["info", "\"q\\r"], ["q\\r.efi"]),
    ("zo-image", ["plan", "boot.efi", "--firmware", "'u"], ["u-boot"]),
    # A folder where a folder is wanted, and only folders.
    ("zo-run", ["--tpm-state", ""], [STATE]),
    ("zo-run", ["--tpm-state=s"], ["--tpm-state=" + STATE]),
    # Words that run a command through sed's e, a command substitution or
    # backquotes, were they handed on: no completion, nothing run.
    ("zo-image", ["build", "-o\\|x/y/;e touch " + RAN + " #", "k"], ["key.pem"]),
    ("zo-image", ["build", "--loader=$(touch " + RAN + ")"], []),
    ("zo-image", ["plan", "boot.efi", "--firmware", "`touch " + RAN + "`"], []),
    ("zo-image", ["$(touch " + RAN + ")", "-"], []),
    ("zo-image", ["info", "$(touch " + RAN + ")"], []),
    # ... nor when the word is quoted or escaped, as it is read as the shell
    # would read it.
    ("zo-image", ["info", "\"$(touch " + RAN + ")"], []),
    ("zo-image", ["info", "'`touch " + RAN + "`"], []),
    ("zo-run", ["--serial-log=\\$(touch " + RAN + ")"], []),
    ("zo-run", ["--x/;e touch " + RAN + " #", "k"], ["key.pem"]),
    ("zo-run", ["--qemu", "$(touch " + RAN + ")"], []),
]


def complete(script, function, tool, words, cwd):
    p = subprocess.run(["bash", "-c", 'source "$1"; shift; COMP_WORDS=("$@"); '
                        'COMP_CWORD=$(($# - 1)); ' + function + '; '
                        '[ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\\0" "${COMPREPLY[@]}"', "_", script, tool] + words,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd, timeout=60)
    return sorted(w.decode() for w in p.stdout.split(b"\0")[:-1]), p.stderr.decode()


def typed(script, bindir, cwd, keys):
    """What an interactive bash prints when keys are typed on its terminal,
    the completions loaded, up to the marker the keys end with."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"],
                   dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"], PS1="$ ",
                        TERM="dumb", HISTFILE="/dev/null"))
    out = b""
    os.write(fd, f"source '{script}'\r".encode() + keys + b"echo END-$((6*7))\r")
    deadline = time.monotonic() + 30
    while b"END-42\r\n" not in out and time.monotonic() < deadline:
        if select.select([fd], [], [], 1)[0]:
            try:
                out += os.read(fd, 65536)
            except OSError:
                break
    os.write(fd, b"exit\r")
    os.close(fd)
    os.waitpid(pid, 0)
    return out.decode(errors="replace")


def main(tree, bindir):
    checks = Checks("completions")
    script = os.path.join(tree, "tools", "completions", "zo.bash")
    with tempfile.TemporaryDirectory(prefix="zo-complete-") as work:
        for name in FILES:
            open(os.path.join(work, name), "w").close()
        os.mkdir(os.path.join(work, STATE))
        for tool, words, want in CASES:
            function = "_" + tool.replace("-", "_")
            got, err = complete(script, function, os.path.join(bindir, tool), words, work)
            ran = os.path.exists(os.path.join(work, RAN))
            checks.check(got == sorted(want) and not err and not ran, f"{tool} {words!r}",
                         f"{got}, want {sorted(want)} {err}"
                         + (" (a word on the line ran a command)" if ran else ""))
            if ran:
                os.remove(os.path.join(work, RAN))

        # On a terminal: the line completed (TAB), a printf put before it
        # (Ctrl-A) and a line end after it (Ctrl-E), then run: each word it
        # gets is printed in <>.
        for keys, want in ((b"zo-image info my\t", "<zo-image><info><my image.efi>"),
                           (b"zo-image verify a*\t", "<zo-image><verify><a*b.efi>"),
                           (b"zo-run --serial-log my\t", "<zo-run><--serial-log><my image.efi>")):
            out = typed(script, bindir, work, keys + b"\x01printf '<%s>' \x05; echo\r")
            printed = [line for line in out.splitlines() if line.startswith("<zo-")]
            checks.check(printed == [want], f"typed {keys!r}",
                         f"printed {printed}, want {[want]} ({out[-300:]!r})")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main(*(os.path.abspath(a) for a in sys.argv[1:3])))
