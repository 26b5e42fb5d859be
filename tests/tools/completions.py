#!/usr/bin/env python3
"""The bash completions of zo-image and zo-run, called as bash calls them
(COMP_WORDS, COMP_CWORD) in a folder with known files: commands, each
command's options, the choices of --firmware, files where a file is wanted
and nothing where a number is.

  completions.py SOURCE-TREE BIN-DIR
"""

import os
import subprocess
import sys
import tempfile

CASES = [
    # tool, words after the tool (the last is being completed), completions
    ("zo-image", [""], "build info verify extract sign plan --help --version"),
    ("zo-image", ["in"], "info"),
    ("zo-image", ["build", "--s"], "--sign-cert --sign-key --sign-pass-file"),
    ("zo-image", ["build", "--loader", "lo"], "loader.efi"),
    # "--opt=value" as one word, and split at '=' as bash splits it.
    ("zo-image", ["build", "--manifest=boot.m"], "--manifest=boot.manifest"),
    ("zo-image", ["build", "--manifest", "=", "boot.m"], "boot.manifest"),
    ("zo-image", ["build", "-o", "b"], "boot.efi boot.manifest"),
    ("zo-image", ["info", "-"], "--json --verbose -v"),
    ("zo-image", ["verify", "b"], "boot.efi boot.manifest"),
    ("zo-image", ["sign", "boot.efi", "--key", "k"], "key.pem"),
    ("zo-image", ["plan", "boot.efi", "--firmware", ""], "edk2 u-boot"),
    ("zo-image", ["plan", "boot.efi", "--firmware=u"], "--firmware=u-boot"),
    ("zo-run", ["--firmware", "=", "e"], "edk2"),
    ("zo-image", ["plan", "boot.efi", "--mem", ""], ""),
    ("zo-image", ["plan", "boot.efi", "--dtb", "v"], "virt.dtb"),
    ("zo-run", ["--fi"], "--firmware --firmware-wait"),
    ("zo-run", ["--firmware", ""], "edk2 u-boot"),
    ("zo-run", ["--serial-log", "b"], "boot.efi boot.manifest"),
    ("zo-run", ["--cpus", ""], ""),
    ("zo-run", ["bo"], "boot.efi boot.manifest"),
]


def complete(script, function, tool, words, cwd):
    p = subprocess.run(["bash", "-c", 'source "$1"; shift; COMP_WORDS=("$@"); '
                        'COMP_CWORD=$(($# - 1)); ' + function + '; echo "${COMPREPLY[@]}"',
                        "_", script, tool] + words,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd, timeout=60)
    return sorted(p.stdout.decode().split()), p.stderr.decode()


def main(tree, bindir):
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zo-complete-") as work:
        for name in ("loader.efi", "boot.efi", "boot.manifest", "key.pem", "virt.dtb"):
            open(os.path.join(work, name), "w").close()
        for tool, words, want in CASES:
            script = os.path.join(tree, "tools", "completions", tool + ".bash")
            function = "_" + tool.replace("-", "_")
            got, err = complete(script, function, os.path.join(bindir, tool), words, work)
            if got != sorted(want.split()) or err:
                failures += 1
                print(f"FAIL {tool} {' '.join(words)!r}: {got}, want {sorted(want.split())} {err}")
    if failures:
        return 1
    print("completions: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(*(os.path.abspath(a) for a in sys.argv[1:3])))
