#!/usr/bin/env python3
"""Installs what a kernel author needs from a built tree, or removes it
again:

  install.py install|uninstall|list PREFIX BIN [DESTDIR]

PREFIX is where the files will be used from (it goes into the pkg-config
file), DESTDIR a staging root put in front of every path (empty: none), BIN
the build's bin folder (build/bin). FILES below is the list.

A PREFIX that is relative, or holds a blank, a quote, '#', '$', a backslash
or a control character (a pkg-config file cannot carry them), is refused.
Below DESTDIR/PREFIX no symbolic link is ever followed: a folder on the way
that is a link is refused, and every file, link and the pkg-config file is
written to a temporary of its own in its folder and renamed into place, so
that a link planted at its name is replaced, not written through. What was
written is recorded with its SHA-256 digest (or a link's target) in
PREFIX/lib/zo/install-manifest.json; uninstall removes what the manifest
names and is as it was written, and keeps and names what was changed or
replaced since (exit status 1).
"""

import errno
import glob
import hashlib
import json
import os
import secrets
import stat
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def files(bin_dir):
    """The installed files: (mode, source, target below PREFIX). A "link"
    makes the target a symbolic link to the source; "pc" is the pkg-config
    file, written from PREFIX."""
    zorun = sorted(os.path.basename(f) for f in glob.glob(os.path.join(TOP, "tools/zorun/*.py")))
    # The documents keep the tree's layout below share/doc/zo, so that
    # their links to each other still lead somewhere.
    docs = ["README.md", "HACKING.md", "CHANGELOG.md", "guests/README.md"] + sorted(
        os.path.relpath(f, TOP) for f in glob.glob(os.path.join(TOP, "docs/*.md"))
        + glob.glob(os.path.join(TOP, "docs/*.png")))
    return [
        (0o755, f"{bin_dir}/zo-image", "bin/zo-image"),
        # zo-run finds its package, the loader's debug file and zo-image
        # next to where the link leads, as in the build's bin folder.
        ("link", "../lib/zo/zo-run", "bin/zo-run"),
        (0o755, f"{bin_dir}/zo-run", "lib/zo/zo-run"),
        ("link", "../../bin/zo-image", "lib/zo/zo-image"),
        *((0o644, f"{bin_dir}/zorun/{f}", f"lib/zo/zorun/{f}") for f in zorun),
        (0o644, f"{bin_dir}/zorun/firmware_facts.json", "lib/zo/zorun/firmware_facts.json"),
        # Written by the build: the commit zo-run --version names.
        (0o644, f"{bin_dir}/zorun/commit.py", "lib/zo/zorun/commit.py"),
        (0o644, f"{bin_dir}/bootstrap.efi", "lib/zo/bootstrap.efi"),
        (0o644, f"{bin_dir}/bootstrap.debug", "lib/zo/bootstrap.debug"),
        (0o644, f"{bin_dir}/zo-kernel.elf", "lib/zo/zo-kernel.elf"),
        (0o644, f"{bin_dir}/zo-kernel-hyp.elf", "lib/zo/zo-kernel-hyp.elf"),
        (0o644, f"{bin_dir}/zo-kernel-smmu.elf", "lib/zo/zo-kernel-smmu.elf"),
        (0o644, f"{bin_dir}/zeltor.elf", "lib/zo/zeltor.elf"),
        (0o644, f"{bin_dir}/roottask.elf", "lib/zo/roottask.elf"),
        (0o644, f"{TOP}/include/zo/boot_protocol.h", "include/zo/boot_protocol.h"),
        ("pc", None, "share/pkgconfig/zo-boot-protocol.pc"),
        (0o644, f"{TOP}/docs/man/zo-image.1", "share/man/man1/zo-image.1"),
        (0o644, f"{TOP}/docs/man/zo-run.1", "share/man/man1/zo-run.1"),
        # Made from docs/boot-protocol.md by the build.
        (0o644, f"{bin_dir}/man/zo-boot-protocol.7", "share/man/man7/zo-boot-protocol.7"),
        *((0o644, f"{TOP}/{d}", f"share/doc/zo/{d}") for d in docs),
        (0o644, f"{TOP}/tools/completions/zo.bash", "share/bash-completion/completions/zo-image"),
        (0o644, f"{TOP}/tools/completions/zo.bash", "share/bash-completion/completions/zo-run"),
    ]


MANIFEST = "lib/zo/install-manifest.json"
# Folders of our own, removed with the last of their files (deepest first).
OWN_DIRS = ["lib/zo/zorun", "lib/zo", "include/zo", "share/doc/zo/docs", "share/doc/zo/guests",
            "share/doc/zo"]


class Refused(Exception):
    pass


def pc_file(prefix):
    return (f"prefix={prefix}\n"
            "includedir=${prefix}/include\n\n"
            "Name: zo-boot-protocol\n"
            "Description: The Zo loader's records as a kernel reads them (kernel info page, "
            "options page, module information)\n"
            "Version: 1.0\n"
            "Cflags: -I${includedir}\n").encode()


def check_prefix(prefix):
    """The prefix without trailing slashes, or Refused."""
    if not prefix.startswith("/"):
        raise Refused(f"PREFIX {prefix!r} is not an absolute path")
    for c in prefix:
        if c.isspace() or c in "'\"`#$\\" or ord(c) < 0x20 or ord(c) == 0x7f:
            raise Refused(f"PREFIX {prefix!r} holds {c!r}: a pkg-config file cannot carry blanks, "
                          "quotes, '#', '$', backslashes or control characters; choose another "
                          "PREFIX")
    return prefix.rstrip("/") or "/"


def open_dir(root_fd, shown, rel, create):
    """The folder rel below the root, reached without following a link (a
    descriptor); None when it does not exist and create is false."""
    flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
    fd = os.dup(root_fd)
    at = shown
    try:
        for part in [p for p in rel.split("/") if p]:
            at = os.path.join(at, part)
            try:
                new = os.open(part, flags, dir_fd=fd)
            except FileNotFoundError:
                if not create:
                    return None
                os.mkdir(part, 0o755, dir_fd=fd)
                new = os.open(part, flags, dir_fd=fd)
            except OSError as e:
                if e.errno in (errno.ELOOP, errno.ENOTDIR):
                    link = stat.S_ISLNK(os.stat(part, dir_fd=fd, follow_symlinks=False).st_mode)
                    raise Refused(f"{at} is {'a symbolic link' if link else 'no folder'}: "
                                  "not followed") from None
                raise
            os.close(fd)
            fd = new
        result, fd = fd, -1
        return result
    finally:
        if fd >= 0:
            os.close(fd)


def put(dir_fd, name, data=None, link=None, mode=0o644):
    """name in the folder, written whole to a temporary of its own and
    renamed over whatever had the name (a link there is replaced)."""
    temp = f".{name}.zo-{secrets.token_hex(4)}"
    try:
        if link is not None:
            os.symlink(link, temp, dir_fd=dir_fd)
        else:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                         0o600, dir_fd=dir_fd)
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                os.fchmod(f.fileno(), mode)
        os.rename(temp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        try:
            os.unlink(temp, dir_fd=dir_fd)
        except OSError:
            pass
        raise


def install(prefix, bin_dir, destdir):
    prefix = check_prefix(prefix)
    entries = files(bin_dir)
    missing = [s for m, s, _ in entries if m not in ("link", "pc") and not os.path.isfile(s)]
    if missing:
        raise Refused(f"{missing[0]} is missing: build first (make target host)")
    root = destdir + prefix
    os.makedirs(root, exist_ok=True)
    root_fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    written = []
    try:
        for mode, source, target in entries:
            folder, name = os.path.split(target)
            dir_fd = open_dir(root_fd, root, folder, create=True)
            try:
                if mode == "link":
                    put(dir_fd, name, link=source)
                    written.append({"path": target, "link": source})
                    continue
                if mode == "pc":
                    data, mode = pc_file(prefix), 0o644
                else:
                    with open(source, "rb") as f:
                        data = f.read()
                put(dir_fd, name, data=data, mode=mode)
                written.append({"path": target, "sha256": hashlib.sha256(data).hexdigest()})
            finally:
                os.close(dir_fd)
    finally:
        # What was written, even by a run that stopped half-way.
        if written:
            dir_fd = open_dir(root_fd, root, os.path.dirname(MANIFEST), create=True)
            put(dir_fd, os.path.basename(MANIFEST),
                data=json.dumps({"prefix": prefix, "files": written}, indent=1).encode() + b"\n")
            os.close(dir_fd)
        os.close(root_fd)
    return 0


def read_manifest(root_fd, root):
    dir_fd = open_dir(root_fd, root, os.path.dirname(MANIFEST), create=False)
    if dir_fd is None:
        return None
    try:
        fd = os.open(os.path.basename(MANIFEST), os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC,
                     dir_fd=dir_fd)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Refused(f"{os.path.join(root, MANIFEST)}: {e.strerror}") from None
    finally:
        os.close(dir_fd)
    with os.fdopen(fd, "rb") as f:
        try:
            entries = json.loads(f.read())["files"]
            # Each path names a file below the prefix, as install wrote it:
            # no part may lead elsewhere.
            sound = all(isinstance(e["path"], str)
                        and all(part not in ("", ".", "..") for part in e["path"].split("/"))
                        for e in entries)
        except (ValueError, KeyError, TypeError):
            sound = False
    if not sound:
        raise Refused(f"{os.path.join(root, MANIFEST)} is damaged: nothing removed")
    return entries


def uninstall_one(root_fd, root, entry):
    """Removes entry when it is as install left it; else the reason it stays."""
    folder, name = os.path.split(entry["path"])
    try:
        dir_fd = open_dir(root_fd, root, folder, create=False)
    except Refused as r:
        return str(r)
    if dir_fd is None:
        return None
    try:
        try:
            st = os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
        except FileNotFoundError:
            return None
        if "link" in entry:
            if stat.S_ISLNK(st.st_mode) and os.readlink(name, dir_fd=dir_fd) == entry["link"]:
                os.unlink(name, dir_fd=dir_fd)
                return None
            return "no longer the link install made"
        if not stat.S_ISREG(st.st_mode):
            return "replaced by something that is no regular file"
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=dir_fd)
        with os.fdopen(fd, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        if digest != entry["sha256"]:
            return "changed since it was installed"
        os.unlink(name, dir_fd=dir_fd)
        return None
    finally:
        os.close(dir_fd)


def uninstall(prefix, destdir):
    prefix = check_prefix(prefix)
    root = destdir + prefix
    try:
        root_fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as e:
        raise Refused(f"nothing installed at {root}: {e.strerror}") from None
    try:
        entries = read_manifest(root_fd, root)
        if entries is None:
            raise Refused(f"nothing installed at {root}: no {MANIFEST}")
        kept = []
        for entry in entries:
            why = uninstall_one(root_fd, root, entry)
            if why:
                kept.append(entry)
                print(f"install.py: kept {os.path.join(root, entry['path'])}: {why}",
                      file=sys.stderr)
        dir_fd = open_dir(root_fd, root, os.path.dirname(MANIFEST), create=False)
        if dir_fd is not None:
            # What stays stays listed, for an uninstall once it is dealt with.
            if kept:
                put(dir_fd, os.path.basename(MANIFEST),
                    data=json.dumps({"prefix": prefix, "files": kept}, indent=1).encode() + b"\n")
            else:
                os.unlink(os.path.basename(MANIFEST), dir_fd=dir_fd)
            os.close(dir_fd)
        for d in OWN_DIRS:
            parent, name = os.path.split(d)
            try:
                dir_fd = open_dir(root_fd, root, parent, create=False)
            except Refused:
                continue
            if dir_fd is None:
                continue
            try:
                os.rmdir(name, dir_fd=dir_fd)
            except OSError:
                pass  # not empty, a link, or gone
            finally:
                os.close(dir_fd)
        return 1 if kept else 0
    finally:
        os.close(root_fd)


def main(argv):
    if len(argv) not in (4, 5) or argv[1] not in ("install", "uninstall", "list"):
        print("usage: install.py install|uninstall|list PREFIX BIN [DESTDIR]", file=sys.stderr)
        return 1
    action, prefix, bin_dir = argv[1:4]
    destdir = argv[4] if len(argv) == 5 else ""
    try:
        if action == "install":
            return install(prefix, bin_dir, destdir)
        if action == "uninstall":
            return uninstall(prefix, destdir)
        root = destdir + check_prefix(prefix)
        for target in [t for _, _, t in files(bin_dir)] + [MANIFEST]:
            print(os.path.join(root, target))
        return 0
    except Refused as r:
        print(f"install.py: {r}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"install.py: {e.filename}: {e.strerror}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
