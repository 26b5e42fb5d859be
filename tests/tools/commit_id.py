#!/usr/bin/env python3
"""The commit name the build writes for the tools' --version, read back by
both consumers: zo-image's C++ header, compiled and run, and zo-run's Python
module, imported. A tag name may hold a double quote or a "$(...)", which
must stay text in either.

  commit_id.py SCRIPT CMAKE CXX
"""

import os
import runpy
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks  # noqa: E402

PRINT = '#include "commit_id.h"\n#include <cstdio>\nint main() { std::puts(ZO_COMMIT); }\n'


def git(repo, *args):
    subprocess.run(["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@t", *args],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def names_commit(checks, script, cmake, cxx, src, want, work):
    header, module = os.path.join(work, "commit_id.h"), os.path.join(work, "commit.py")
    p = subprocess.run([cmake, f"-DSRC={src}", f"-DOUT={header}", f"-DOUT_PY={module}", "-P",
                        script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if not checks.check(p.returncode == 0, f"{want!r}: the script failed", p.stdout.decode()):
        return
    got = runpy.run_path(module).get("COMMIT")
    checks.check(got == want, f"{want!r}: the Python module says {got!r}")
    with open(os.path.join(work, "print.cc"), "w") as f:
        f.write(PRINT)
    program = os.path.join(work, "print")
    p = subprocess.run([cxx, "-I", work, os.path.join(work, "print.cc"), "-o", program],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if checks.check(p.returncode == 0, f"{want!r}: the header does not compile", p.stdout.decode()):
        out = subprocess.run([program], stdout=subprocess.PIPE).stdout.decode().rstrip("\n")
        checks.check(out == want, f"{want!r}: the header says {out!r}")


def main():
    script, cmake, cxx = sys.argv[1:4]
    checks = Checks("commit_id")
    with tempfile.TemporaryDirectory(prefix="zo-commit-id-") as work:
        repo = os.path.join(work, "repo")
        os.makedirs(repo)
        git(repo, "init", "-q")
        git(repo, "commit", "-q", "--allow-empty", "-m", "one")
        # git describe names annotated tags.
        for tag in ("v1.0", 'v1"x', "v1$(touch${IFS}pwned)`touch${IFS}pwned`"):
            git(repo, "tag", "-a", "-m", tag, tag)
            checks.group(tag, names_commit, checks, script, cmake, cxx, repo, tag, work)
            git(repo, "tag", "-d", tag)
        outside = os.path.join(work, "outside")
        os.makedirs(outside)
        checks.group("outside a checkout", names_commit, checks, script, cmake, cxx, outside,
                     "unknown", work)
        checks.check(not os.path.exists(os.path.join(work, "pwned"))
                     and not os.path.exists("pwned"), "a tag's $(...) ran")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
