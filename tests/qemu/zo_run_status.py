#!/usr/bin/env python3
"""zo-run's statuses for what goes wrong before a guest runs: a usage
error (1) and QEMU refusing its arguments (4). The boot scenarios cover
power-off (0), the failure path (2) and time-outs of hung guests."""

import os
import subprocess
import sys
import tempfile


def main():
    zo_run = os.path.join(sys.argv[1], "zo-run")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zo-run-status-") as work:
        image = os.path.join(work, "any.efi")
        with open(image, "wb") as f:
            f.write(b"MZ" + bytes(4094))
        cases = [
            ("missing image", [os.path.join(work, "none.efi")], 1, "no such image"),
            ("bad ramfb size", [image, "--ramfb", "1024"], 1, "--ramfb wants WxH"),
            ("QEMU refuses", [image, "--timeout", "30", "--", "-device", "no-such-device"], 4,
             "zo-run: QEMU"),
        ]
        for name, args, status, text in cases:
            p = subprocess.run([sys.executable, zo_run] + args, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
            err = p.stderr.decode(errors="replace")
            if p.returncode != status or text not in err:
                print(f"FAIL {name}: status {p.returncode} (want {status}), stderr: {err!r}")
                failures += 1
            else:
                print(f"{name}: status {status}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
