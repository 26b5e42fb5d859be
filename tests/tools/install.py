#!/usr/bin/env python3
"""make install's work (scripts/install.py) into temporary prefixes: staged
below a DESTDIR, every file where it belongs and the pkg-config file naming
the prefix; installed for real, the tools run from another folder (an image
built, inspected, planned and booted with the installed loader and guests
only; built without --loader, with the installed loader), `man zo-image`,
`man zo-boot-protocol` and `pkg-config --cflags zo-boot-protocol` work, the
documents are the tree's, the example kernel builds and boots from a copy
with the installed files alone, the completions complete; uninstall leaves
nothing behind. zo-image build without --loader in the build's bin folder
packs the loader beside it, and a zo-image copied alone says where it
looked. Then hostile
prefixes, through make and the script, and planted links and changed files
in a staging folder: each case with its status, its one message and every
file's digest before and after.

  install.py SOURCE-TREE BIN-DIR DTB
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from harness import Checks

checks = Checks("install")
check = checks.check


def run(args, **kw):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def left_over(root):
    """Files and links below root."""
    return sorted(os.path.relpath(os.path.join(d, n), root)
                  for d, dirs, files in os.walk(root) for n in files + [x for x in dirs
                  if os.path.islink(os.path.join(d, x))])


WANT = ["bin/zo-image", "bin/zo-run", "lib/zo/zo-run", "lib/zo/zo-image",
        "lib/zo/zorun/__init__.py", "lib/zo/zorun/firmware_facts.json", "lib/zo/zorun/commit.py",
        "lib/zo/bootstrap.efi", "lib/zo/bootstrap.debug",
        "lib/zo/zo-kernel.elf", "lib/zo/zeltor.elf", "lib/zo/roottask.elf",
        "include/zo/boot_protocol.h", "share/pkgconfig/zo-boot-protocol.pc",
        "share/man/man1/zo-image.1", "share/man/man1/zo-run.1", "share/man/man7/zo-boot-protocol.7",
        "share/bash-completion/completions/zo-image", "share/bash-completion/completions/zo-run",
        "share/doc/zo/README.md", "share/doc/zo/HACKING.md", "share/doc/zo/CHANGELOG.md",
        "share/doc/zo/docs/boot-protocol.md", "share/doc/zo/docs/plan.md",
        "share/doc/zo/docs/plan-map.png", "share/doc/zo/guests/README.md"]


def same_file(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def default_loader(bindir, work):
    """zo-image build without --loader, from the build's bin folder: the
    loader beside it; a copy of zo-image alone refuses, naming where it
    looked."""
    folder = os.path.join(work, "default-loader")
    os.makedirs(folder)
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    with open(os.path.join(folder, "boot.manifest"), "w") as f:
        f.write(f"kernel {bindir}/zo-kernel.elf\n")
    build = ["build", "--manifest", "boot.manifest", "-o"]
    status, _, err = run([f"{bindir}/zo-image", *build, "boot.efi", "--loader",
                          f"{bindir}/bootstrap.efi"], cwd=folder, env=env)
    check(status == 0, f"build with --loader: {err}")
    os.makedirs(os.path.join(folder, "default"))
    status, _, err = run([f"{bindir}/zo-image", *build, "default/boot.efi"], cwd=folder, env=env)
    check(status == 0 and same_file(os.path.join(folder, "boot.efi"),
                                    os.path.join(folder, "default/boot.efi")),
          f"build without --loader in the build's bin folder: status {status}: {err}")
    alone = os.path.join(folder, "alone")
    os.makedirs(alone)
    shutil.copy(f"{bindir}/zo-image", alone)
    status, _, err = run([f"{alone}/zo-image", *build, "none.efi"], cwd=folder, env=env)
    check(status == 1 and err == f"zo-image: no --loader given, and no loader at {alone}/"
          "bootstrap.efi (the build's bin folder holds bootstrap.efi beside zo-image, an installed "
          "one PREFIX/lib/zo/bootstrap.efi): give --loader LOADER.efi\n"
          and not os.path.exists(os.path.join(folder, "none.efi")),
          f"build without --loader and without a loader: status {status}: {err!r}")


def snapshot(root):
    """Every file below root with its digest, every link with its target."""
    out = {}
    for d, dirs, names in os.walk(root):
        for n in names + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
            p = os.path.join(d, n)
            if os.path.islink(p):
                out[os.path.relpath(p, root)] = "-> " + os.readlink(p)
            else:
                with open(p, "rb") as f:
                    out[os.path.relpath(p, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def hostile(tree, script, bindir, work):
    """PREFIX and DESTDIR that would run a command or break the pkg-config
    file; links planted where install writes or uninstall removes; files
    changed after install."""
    stage = os.path.join(work, "hostile")
    ran = os.path.join(work, "ran")
    os.makedirs(stage)
    refused = "a pkg-config file cannot carry blanks, quotes, '#', '$', backslashes or control characters"
    prefixes = [
        ("opt/zo", "is not an absolute path"),
        ("/opt/my zo", refused),
        ("/opt/x`touch " + ran + "`", refused),
        ("/opt/x$(touch " + ran + ")", refused),
        ("/opt/it's", refused),
        ('/opt/"zo"', refused),
        ("/opt/zo#1", refused),
        ("/opt/zo\\1", refused),
        ("/opt/zo\nCflags: -I/tmp", refused),
    ]
    for prefix, message in prefixes:
        status, _, err = run([script, "install", prefix, bindir, stage])
        check(status == 1 and err.startswith(f"install.py: PREFIX {prefix!r} ") and message in err
              and err.count("\n") == 1 and snapshot(stage) == {} and not os.path.exists(ran),
              f"install PREFIX={prefix!r}: status {status}, {err!r}, {snapshot(stage)}")
    # Through make: neither make nor the shell expands what was given.
    for prefix in ("/opt/x`touch " + ran + "`", "/opt/x$(shell touch " + ran + ")",
                   "/opt/x'; touch " + ran + "; '"):
        status, _, err = run(["make", "-s", "-C", tree, "-o", "target", "-o", "host", "install",
                              "PREFIX=" + prefix, "DESTDIR=" + stage])
        check(status != 0 and f"install.py: PREFIX {prefix!r} holds" in err
              and not os.path.exists(ran) and snapshot(stage) == {},
              f"make install PREFIX={prefix!r}: status {status}, {err!r}")
    status, _, err = run(["make", "-s", "-C", tree, "-o", "target", "-o", "host", "uninstall",
                          "PREFIX=/opt/zo", "DESTDIR=" + stage + "/$(shell touch " + ran + ")"])
    check(status != 0 and "nothing installed at" in err and not os.path.exists(ran),
          f"make uninstall DESTDIR=$(shell ...): status {status}, {err!r}")

    root = os.path.join(stage, "opt/zo")
    other = os.path.join(stage, "other")

    def fresh():
        shutil.rmtree(stage)
        os.makedirs(other)
        with open(os.path.join(other, "keep"), "w") as f:
            f.write("another folder's file\n")

    # A folder below the prefix that is a link is not followed: install
    # refuses, and writes nothing there.
    fresh()
    os.makedirs(os.path.join(root, "lib"))
    os.symlink(other, os.path.join(root, "lib/zo"))
    before = snapshot(stage)
    status, _, err = run([script, "install", "/opt/zo", bindir, stage])
    check(status == 1 and err == f"install.py: {root}/lib/zo is a symbolic link: not followed\n"
          and snapshot(other) == {"keep": before["other/keep"]},
          f"install through a linked lib/zo: status {status}, {err!r}, {snapshot(other)}")

    # A link planted at the pkg-config file or at its old temporary name
    # is replaced, its target untouched.
    fresh()
    pc = os.path.join(root, "share/pkgconfig/zo-boot-protocol.pc")
    os.makedirs(os.path.dirname(pc))
    os.symlink(os.path.join(other, "keep"), pc)
    os.symlink(os.path.join(other, "keep"), pc + ".tmp")
    before = snapshot(other)
    status, _, err = run([script, "install", "/opt/zo", bindir, stage])
    check(status == 0 and not os.path.islink(pc) and snapshot(other) == before,
          f"install over a linked pkg-config file: status {status}, {err!r}, {snapshot(other)}")
    if os.path.lexists(pc + ".tmp"):
        os.remove(pc + ".tmp")

    # Uninstall keeps, and names, what changed since install: an edited
    # page, a replaced loader, a link that leads elsewhere; the rest goes.
    with open(os.path.join(root, "share/man/man1/zo-image.1"), "a") as f:
        f.write(".\\\" a local note\n")
    os.remove(os.path.join(root, "lib/zo/zeltor.elf"))
    with open(os.path.join(root, "lib/zo/zeltor.elf"), "wb") as f:
        f.write(b"my own zeltor")
    os.remove(os.path.join(root, "bin/zo-run"))
    os.symlink("/bin/true", os.path.join(root, "bin/zo-run"))
    kept = {"share/man/man1/zo-image.1": "changed since it was installed",
            "lib/zo/zeltor.elf": "changed since it was installed",
            "bin/zo-run": "no longer the link install made"}
    after_edit = snapshot(root)
    status, _, err = run([script, "uninstall", "/opt/zo", bindir, stage])
    check(status == 1 and sorted(err.splitlines()) == sorted(
        f"install.py: kept {root}/{p}: {why}" for p, why in kept.items()),
        f"uninstall after changes: status {status}, {err!r}")
    left = snapshot(root)
    check(sorted(left) == sorted(list(kept) + ["lib/zo/install-manifest.json"])
          and all(left[p] == after_edit[p] for p in kept),
          f"uninstall after changes left {sorted(left)}")
    # Dealt with, the rest goes too.
    for p in kept:
        if os.path.lexists(os.path.join(root, p)):
            os.remove(os.path.join(root, p))
    status, _, err = run([script, "uninstall", "/opt/zo", bindir, stage])
    check(status == 0 and snapshot(root) == {}, f"second uninstall: {status} {err!r} {snapshot(root)}")
    status, _, err = run([script, "uninstall", "/opt/zo", bindir, stage])
    check(status == 1 and err == f"install.py: nothing installed at {root}: no "
          "lib/zo/install-manifest.json\n", f"uninstall of nothing: {status} {err!r}")

    # A manifest whose entry climbs out of the prefix ("..") is refused as
    # damaged: nothing is removed, the file it names outside included.
    fresh()
    status, _, err = run([script, "install", "/opt/zo", bindir, stage])
    check(status == 0, f"install: {err}")
    manifest = os.path.join(root, "lib/zo/install-manifest.json")
    with open(manifest) as f:
        record = json.load(f)
    with open(os.path.join(other, "keep"), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    climb = os.path.relpath(os.path.join(other, "keep"), root)
    record["files"].append({"path": climb, "sha256": digest})
    with open(manifest, "w") as f:
        json.dump(record, f)
    before_other, before_root = snapshot(other), snapshot(root)
    status, _, err = run([script, "uninstall", "/opt/zo", bindir, stage])
    check(status == 1 and err == f"install.py: {manifest} is damaged: nothing removed\n"
          and snapshot(other) == before_other and snapshot(root) == before_root,
          f"uninstall with an entry that climbs out of the prefix: status {status}, {err!r}")
    os.remove(manifest)

    # lib/zo moved away and replaced by a link to it after install: the
    # files behind the link are the installed bytes, and stay all the same.
    fresh()
    status, _, err = run([script, "install", "/opt/zo", bindir, stage])
    check(status == 0, f"install: {err}")
    os.rename(os.path.join(root, "lib/zo"), os.path.join(other, "zo"))
    os.symlink(os.path.join(other, "zo"), os.path.join(root, "lib/zo"))
    before = snapshot(other)
    status, _, err = run([script, "uninstall", "/opt/zo", bindir, stage])
    check(status == 1 and err == f"install.py: {root}/lib/zo is a symbolic link: not followed\n"
          and snapshot(other) == before,
          f"uninstall through a linked lib/zo: status {status}, {err!r}")


def main(tree, bindir, dtb):
    script = os.path.join(tree, "scripts", "install.py")
    with tempfile.TemporaryDirectory(prefix="zo-install-test-") as work:
        # Staged: PREFIX as it will be, DESTDIR in front of every path.
        stage = os.path.join(work, "stage")
        status, _, err = run([script, "install", "/opt/zo", bindir, stage])
        check(status == 0, f"staged install: {err}")
        root = os.path.join(stage, "opt/zo")
        for f in WANT:
            check(os.path.isfile(os.path.join(root, f)), f"staged install lacks {f}")
        with open(os.path.join(root, "share/pkgconfig/zo-boot-protocol.pc")) as f:
            check("prefix=/opt/zo\n" in f.read(), "the pkg-config file names PREFIX, not DESTDIR")
        check(os.readlink(os.path.join(root, "bin/zo-run")) == "../lib/zo/zo-run",
              "bin/zo-run leads into the prefix, wherever it is staged")
        status, listed, _ = run([script, "list", "/opt/zo", bindir, stage])
        check(sorted(os.path.relpath(p, root) for p in listed.split()) == left_over(root),
              "the list names every installed file")
        status, _, err = run([script, "uninstall", "/opt/zo", bindir, stage])
        check(status == 0 and left_over(stage) == [],
              f"staged uninstall left {left_over(stage)} ({err})")

        # Installed and used from elsewhere, with nothing but the prefix.
        prefix = os.path.join(work, "prefix")
        elsewhere = os.path.join(work, "elsewhere")
        os.makedirs(elsewhere)
        status, _, err = run([script, "install", prefix, bindir])
        check(status == 0, f"install: {err}")
        zo_image = os.path.join(prefix, "bin/zo-image")
        zo_run = os.path.join(prefix, "bin/zo-run")
        lib = os.path.join(prefix, "lib/zo")
        env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"],
                   SOURCE_DATE_EPOCH="1700000000")
        env.pop("MANPATH", None)
        status, out, _ = run([zo_image, "--version"], cwd=elsewhere, env=env)
        check(status == 0 and "(commit " in out, f"installed zo-image --version: {out!r}")
        # zo-run names the same commit, from the module the build wrote.
        commit = out[out.find("(commit "):].strip()
        status, out, _ = run([zo_run, "--version"], cwd=elsewhere, env=env)
        check(status == 0 and out.strip() == f"zo-run 1.0 {commit}",
              f"installed zo-run --version: {out!r}, want the commit of zo-image's {commit!r}")
        with open(os.path.join(elsewhere, "boot.manifest"), "w") as f:
            f.write(f"kernel {lib}/zo-kernel.elf\nzeltor {lib}/zeltor.elf\n"
                    f"roottask {lib}/roottask.elf\n")
        status, _, err = run(["zo-image", "build", "--loader", f"{lib}/bootstrap.efi",
                              "--manifest", "boot.manifest", "-o", "boot.efi"], cwd=elsewhere, env=env)
        check(status == 0, f"installed zo-image build: {err}")
        # Without --loader, the installed one: the same image (of the same
        # name, which it records).
        os.makedirs(os.path.join(elsewhere, "default"))
        status, _, err = run(["zo-image", "build", "--manifest", "boot.manifest", "-o",
                              "default/boot.efi"], cwd=elsewhere, env=env)
        check(status == 0 and same_file(os.path.join(elsewhere, "boot.efi"),
                                        os.path.join(elsewhere, "default/boot.efi")),
              f"installed zo-image build without --loader: status {status}: {err}")
        status, out, err = run(["zo-image", "verify", "-v", "boot.efi"], cwd=elsewhere, env=env)
        check(status == 0 and out.count("ok      module ") == 3, f"installed verify: {out} {err}")
        # The plan's engine and the zo-image it asks, from the prefix.
        status, out, err = run(["zo-image", "plan", "boot.efi", "--dtb", dtb, "--load-addr",
                                "0x7c000000"], cwd=elsewhere, env=env)
        check(status == 0 and "Outcome: the loader enters the kernel" in out,
              f"installed plan: status {status}: {err}")
        # zo-run through its link: its package, and a boot to the kernel's verdict.
        status, out, err = run(["zo-run", "boot.efi", "--timeout", "60"], cwd=elsewhere, env=env)
        check(status == 0 and "zo-kernel: ALL CHECKS PASSED" in out,
              f"installed zo-run boot: status {status}: {err[-300:]}")

        status, out, _ = run(["pkg-config", "--cflags", "zo-boot-protocol"],
                             env=dict(env, PKG_CONFIG_PATH=os.path.join(prefix, "share/pkgconfig")))
        check(status == 0 and out.split() == [f"-I{prefix}/include"], f"pkg-config --cflags: {out!r}")
        source = os.path.join(elsewhere, "kernel.c")
        with open(source, "w") as f:
            f.write("#include <zo/boot_protocol.h>\nint main(void) { return 0; }\n")
        status, _, err = run(["cc", "-fsyntax-only", *out.split(), source])
        check(status == 0, f"the installed header with pkg-config's flags: {err}")
        # A kernel author's start: the example kernel, copied out of the tree,
        # built and booted with the installed header, tools and loader alone.
        example = os.path.join(elsewhere, "hello-kernel")
        shutil.copytree(os.path.join(tree, "examples", "hello-kernel"), example)
        status, out, err = run(["make", "-C", example, "run"], env=dict(
            env, PKG_CONFIG_PATH=os.path.join(prefix, "share/pkgconfig")))
        check(status == 0 and f"-I{prefix}/include" in out
              and f"--loader {lib}/bootstrap.efi" in out.replace("bin/../lib", "lib")
              and "hello-kernel: powering off" in out,
              f"the example kernel from the installed files: status {status}: {err[-300:]}")
        # man finds the pages through PATH, as it does for any prefix; the
        # boot protocol's reads as its document does.
        status, out, _ = run(["man", "-w", "zo-image"], cwd=elsewhere, env=env)
        check(status == 0 and out.strip() == os.path.join(prefix, "share/man/man1/zo-image.1"),
              f"man -w zo-image: {out!r}")
        status, out, _ = run(["man", "-w", "7", "zo-boot-protocol"], cwd=elsewhere, env=env)
        check(status == 0 and out.strip() == os.path.join(prefix, "share/man/man7/zo-boot-protocol.7"),
              f"man -w 7 zo-boot-protocol: {out!r}")
        status, out, _ = run(["man", "zo-boot-protocol"], cwd=elsewhere,
                             env=dict(env, MANPAGER="cat", MANWIDTH="100"))
        check(status == 0 and "\nThe kernel info page (zo_kernel_info_t)\n" in out,
              f"man zo-boot-protocol: status {status}: {out[:300]!r}")
        for doc in ("README.md", "docs/boot-protocol.md", "guests/README.md"):
            check(same_file(os.path.join(tree, doc), os.path.join(prefix, "share/doc/zo", doc)),
                  f"the installed {doc} is not the tree's")
        status, out, _ = run(["bash", "-c", "source \"$1\"; COMP_WORDS=(zo-image inf); COMP_CWORD=1; "
                              "_zo_image; echo ${COMPREPLY[@]}", "_",
                              os.path.join(prefix, "share/bash-completion/completions/zo-image")],
                             env=env)
        check(out.strip() == "info", f"installed completion: {out!r}")

        status, _, err = run([script, "uninstall", prefix, bindir])
        check(status == 0 and left_over(prefix) == [], f"uninstall left {left_over(prefix)} ({err})")
        shutil.rmtree(elsewhere)

        default_loader(bindir, work)
        hostile(tree, script, bindir, work)

    return checks.finish()


if __name__ == "__main__":
    sys.exit(main(*(os.path.abspath(a) for a in sys.argv[1:4])))
