#!/usr/bin/env python3
"""zo-image's Secure Boot signatures from the command line: build --sign-key
and sign make images that sbverify accepts and that differ from the
unsigned image only by the signature; every refusal is one line, exit 1
and no output. Uses the real loader and guests, Debian's test key
(passphrase "snakeoil", as Debian documents it) and a throwaway key made
here with openssl.

  signing.py ZO_IMAGE BIN_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

from harness import Checks

SNAKEOIL_KEY = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.key"
SNAKEOIL_CERT = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.pem"
SNAKEOIL_PASS = "snakeoil"
SNAKEOIL_SUBJECT = "C = US, ST = Colorado, L = Fort Collins, O = SnakeOil"
THROWAWAY_SUBJECT = "CN = Zo throwaway test key"

checks = Checks("signing")
check = checks.check


def pe_optional_header(data):
    lfanew = int.from_bytes(data[0x3c:0x40], "little")
    return lfanew + 4 + 20


def signature_table(data):
    """(offset, size) of the certificate table; (0, 0) when unsigned."""
    d = pe_optional_header(data) + 112 + 4 * 8
    return int.from_bytes(data[d:d + 4], "little"), int.from_bytes(data[d + 4:d + 8], "little")


def covered(data):
    """The image as a signature sees it: without the checksum, the
    security directory and the certificate table."""
    opt = pe_optional_header(data)
    out = bytearray(data)
    offset, size = signature_table(data)
    if size:
        del out[offset:offset + size]
    out[opt + 64:opt + 68] = bytes(4)
    out[opt + 144:opt + 152] = bytes(8)
    return bytes(out)


def text_section_middle(data):
    """A file offset inside the loader's code."""
    lfanew = int.from_bytes(data[0x3c:0x40], "little")
    count = int.from_bytes(data[lfanew + 6:lfanew + 8], "little")
    table = pe_optional_header(data) + int.from_bytes(data[lfanew + 20:lfanew + 22], "little")
    for s in range(table, table + 40 * count, 40):
        if data[s:s + 8].rstrip(b"\0") == b".text":
            size = int.from_bytes(data[s + 16:s + 20], "little")
            return int.from_bytes(data[s + 20:s + 24], "little") + size // 2
    raise SystemExit("signing: the loader has no .text section")


def sbverify(image, cert):
    return subprocess.run(["sbverify", "--cert", cert, image], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def signatures(image):
    p = subprocess.run(["sbverify", "--list", image], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return sum(line.startswith("signature ") for line in p.stdout.decode().splitlines())


def main(zo_image, bindir):
    work = tempfile.mkdtemp(prefix="zo-image-signing-")
    try:
        run(zo_image, bindir, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return checks.finish()


def run(zo_image, bindir, work):
    """The keys, the manifest, then each group of checks on its own: a group
    that fails or raises leaves the others to run. The groups after the
    builds read the images those left (unsigned.efi, signed.efi)."""
    def path(name):
        return os.path.join(work, name)

    def zo(*args):
        p = subprocess.run([zo_image] + list(args), cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE,
                           env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def read(name):
        with open(path(name), "rb") as f:
            return f.read()

    def write(name, data):
        with open(path(name), "wb") as f:
            f.write(data)

    write("pass", (SNAKEOIL_PASS + "\n").encode())
    write("wrong-pass", b"not the passphrase\n")
    write("mod.bin", bytes(range(256)) * 64)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=Zo throwaway test key", "-keyout", path("other.key"),
                    "-out", path("other.pem")], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(path("boot.manifest"), "w") as f:
        f.write(f"kernel {bindir}/zo-kernel.elf\nzeltor {bindir}/zeltor.elf\n"
                f"roottask {bindir}/roottask.elf\nmodule mod.bin\n")
    loader = os.path.join(bindir, "bootstrap.efi")
    build = ["build", "--loader", loader, "--manifest", "boot.manifest", "-o", "out.efi"]
    snakeoil = ["--sign-key", SNAKEOIL_KEY, "--sign-cert", SNAKEOIL_CERT,
                "--sign-pass-file", "pass"]


    def builds():
        # Signed as the last step: the signed image is the unsigned one plus
        # its signature.
        status, _, err = zo(*build)
        check(status == 0, f"unsigned build: {err}")
        unsigned = read("out.efi")
        write("unsigned.efi", unsigned)
        check(signature_table(unsigned) == (0, 0), "the unsigned image has a certificate table")
        status, _, err = zo(*build, *snakeoil)
        check(status == 0, f"signed build: {err}")
        check(sbverify(path("out.efi"), SNAKEOIL_CERT), "sbverify refuses the signed build")
        check(not sbverify(path("out.efi"), path("other.pem")),
              "sbverify accepts the signed build with another certificate")
        check(covered(read("out.efi")) == covered(unsigned),
              "the signed build differs from the unsigned one outside its signature")
        signed = read("out.efi")
        write("signed.efi", signed)


    def sign():
        unsigned = read("unsigned.efi")
        # sign: to a new file, then in place; the input stays as it was.
        status, _, err = zo("sign", "unsigned.efi", "--key", path("other.key"), "--cert",
                            path("other.pem"), "-o", "other.efi")
        check(status == 0, f"sign -o: {err}")
        check(read("unsigned.efi") == unsigned, "sign -o changed its input")
        check(sbverify(path("other.efi"), path("other.pem")), "sbverify refuses sign's output")
        check(covered(read("other.efi")) == covered(unsigned), "sign changed the image")
        write("in-place.efi", unsigned)
        status, _, err = zo("sign", "in-place.efi", "--key", path("other.key"), "--cert",
                            path("other.pem"))
        check(status == 0 and sbverify(path("in-place.efi"), path("other.pem")),
              f"sign in place: {err}")
        # In place through a link: the target is signed, the link stays a link.
        write("target.efi", unsigned)
        os.symlink("target.efi", path("link.efi"))
        status, _, err = zo("sign", "link.efi", "--key", path("other.key"), "--cert", path("other.pem"))
        check(status == 0 and os.path.islink(path("link.efi"))
              and sbverify(path("target.efi"), path("other.pem")),
              f"sign in place through a link: {err}")
        # In place, the image keeps its permissions, through a link too; an
        # image named "-" is that file, not standard output.
        for name, mode in (("private.efi", 0o600), ("shared.efi", 0o644), ("-", 0o640)):
            write(name, unsigned)
            os.chmod(path(name), mode)
            status, out, err = zo("sign", name, "--key", path("other.key"), "--cert",
                                  path("other.pem"))
            check(status == 0 and out == "" and sbverify(path(name), path("other.pem"))
                  and os.stat(path(name)).st_mode & 0o777 == mode,
                  f"sign {name} in place: status {status}, mode "
                  f"{os.stat(path(name)).st_mode & 0o777:o}, want {mode:o}, {out[:20]!r} {err}")
        os.remove(path("-"))
        os.chmod(path("target.efi"), 0o600)
        write("unsigned-target.efi", unsigned)
        os.chmod(path("unsigned-target.efi"), 0o600)
        os.symlink("unsigned-target.efi", path("link-600.efi"))
        status, _, err = zo("sign", "link-600.efi", "--key", path("other.key"), "--cert",
                            path("other.pem"))
        check(status == 0 and os.stat(path("unsigned-target.efi")).st_mode & 0o777 == 0o600,
              f"sign in place through a link keeps the target's mode: {err}")
        # The owner stays too (root can give a file away; others are refused
        # where the image is not theirs, which root cannot show).
        if os.geteuid() == 0:
            write("owned.efi", unsigned)
            os.chown(path("owned.efi"), 4321, 4322)
            os.chmod(path("owned.efi"), 0o600)
            status, _, err = zo("sign", "owned.efi", "--key", path("other.key"), "--cert",
                                path("other.pem"))
            st = os.stat(path("owned.efi"))
            check(status == 0 and (st.st_uid, st.st_gid, st.st_mode & 0o777) == (4321, 4322, 0o600),
                  f"sign in place keeps the owner: status {status}, {st.st_uid}:{st.st_gid} "
                  f"{st.st_mode & 0o777:o} {err}")
        # An image with another name (a hard link) is refused: that name
        # would go on naming the unsigned bytes.
        write("linked.efi", unsigned)
        os.link(path("linked.efi"), path("other-name.efi"))
        status, _, err = zo("sign", "linked.efi", "--key", path("other.key"), "--cert",
                            path("other.pem"))
        check(status == 1 and err == "zo-image: cannot write 'linked.efi': it has 1 more name(s) "
              "(hard links) that would keep the old bytes; write to a new file with -o\n"
              and read("linked.efi") == unsigned
              and os.stat(path("linked.efi")).st_ino == os.stat(path("other-name.efi")).st_ino,
              f"sign in place with a hard link: status {status}, {err!r}")
        # -o -: the signed image on standard output.
        p = subprocess.run([zo_image, "sign", "unsigned.efi", "--key", path("other.key"), "--cert",
                            path("other.pem"), "-o", "-"], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        write("piped.efi", p.stdout)
        check(p.returncode == 0 and sbverify(path("piped.efi"), path("other.pem"))
              and not os.path.exists(path("-")), f"sign -o -: {p.stderr.decode()}")
        # A certificate larger than a pipe holds (64 KiB of names in it), over
        # the throwaway key: a key of its own would cost a key generation.
        names = ",".join(f"DNS:host{i:05}.zo-boot.example" for i in range(2600))
        subprocess.run(["openssl", "req", "-x509", "-key", path("other.key"), "-days", "1",
                        "-subj", "/CN=Zo large certificate", "-addext", f"subjectAltName={names}",
                        "-out", path("large.pem")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(os.path.getsize(path("large.pem")) > 65536, "the large certificate is not large")
        status, _, err = zo("sign", "unsigned.efi", "--key", path("other.key"), "--cert",
                            path("large.pem"), "-o", "large.efi")
        check(status == 0 and sbverify(path("large.efi"), path("large.pem")),
              f"sign with a large certificate: {err}")
        status, _, err = zo("verify", "large.efi", "--cert", path("large.pem"))
        check(status == 0, f"verify with a large certificate: {err}")


    def replace():
        # --replace: the old signature goes, the new one is the only one.
        status, _, err = zo("sign", "other.efi", "--replace", "--key", SNAKEOIL_KEY, "--cert",
                            SNAKEOIL_CERT, "--pass-file", "pass", "-o", "replaced.efi")
        check(status == 0, f"sign --replace: {err}")
        check(signatures(path("replaced.efi")) == 1, "sign --replace left more than one signature")
        check(sbverify(path("replaced.efi"), SNAKEOIL_CERT)
              and not sbverify(path("replaced.efi"), path("other.pem")),
              "sign --replace kept the old signature")


    def refusals():
        unsigned = read("unsigned.efi")
        signed = read("signed.efi")
        sbsign_loader = subprocess.run(
            ["sbsign", "--key", path("other.key"), "--cert", path("other.pem"),
             "--output", path("signed-loader.efi"), loader],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(sbsign_loader.returncode == 0, "sbsign cannot sign the loader")
        with open(path("not-a-cert.pem"), "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nnothing\n-----END CERTIFICATE-----\n")

        refusals = [
            ("encrypted key without its passphrase",
             build + ["--sign-key", SNAKEOIL_KEY, "--sign-cert", SNAKEOIL_CERT],
             f"zo-image: key '{SNAKEOIL_KEY}' is protected by a passphrase: give it in a file "
             "(--sign-pass-file FILE)\n"),
            ("wrong passphrase",
             build + ["--sign-key", SNAKEOIL_KEY, "--sign-cert", SNAKEOIL_CERT,
                      "--sign-pass-file", "wrong-pass"],
             f"zo-image: cannot unlock key '{SNAKEOIL_KEY}' with the passphrase from 'wrong-pass'\n"),
            ("key of another certificate",
             build + ["--sign-key", path("other.key"), "--sign-cert", SNAKEOIL_CERT],
             f"zo-image: key '{path('other.key')}' does not belong to certificate "
             f"'{SNAKEOIL_CERT}'\n"),
            ("certificate that is none",
             build + ["--sign-key", path("other.key"), "--sign-cert", "not-a-cert.pem"],
             "zo-image: 'not-a-cert.pem' holds no PEM certificate\n"),
            ("key that is none",
             build + ["--sign-key", "mod.bin", "--sign-cert", path("other.pem")],
             "zo-image: 'mod.bin' holds no PEM private key\n"),
            ("key without certificate", build + ["--sign-key", path("other.key")],
             "zo-image build: signing needs both --sign-key and --sign-cert\n"),
            ("signed loader",
             ["build", "--loader", "signed-loader.efi", "--manifest", "boot.manifest",
              "-o", "out.efi"],
             f"zo-image: loader 'signed-loader.efi' is signed by {THROWAWAY_SUBJECT}: packing would "
             "void its signature; pack the unsigned loader and sign the image "
             "(build --sign-key KEY --sign-cert CERT)\n"),
            ("signing a signed image",
             ["sign", "signed.efi", "--key", path("other.key"), "--cert", path("other.pem"),
              "-o", "out.efi"],
             f"zo-image: 'signed.efi' is already signed by {SNAKEOIL_SUBJECT}: --replace removes "
             "its signatures first\n"),
            ("signing the bare loader",
             ["sign", loader, "--key", path("other.key"), "--cert", path("other.pem"),
              "-o", "out.efi"],
             f"zo-image: '{loader}' carries no boot modules: sign the image that build made\n"),
        ]
        # An output that is any input, keys and pass files included; an image
        # verify would refuse.
        damaged = bytearray(unsigned)
        damaged[-1] ^= 1
        write("damaged.efi", damaged)
        write("tail.efi", unsigned + b"tail")
        sign_other = ["--key", path("other.key"), "--cert", path("other.pem")]
        refusals += [
            ("sign over its key", ["sign", "unsigned.efi", *sign_other, "-o", path("other.key")],
             f"zo-image: output '{path('other.key')}' is one of the inputs\n"),
            ("sign over its certificate",
             ["sign", "unsigned.efi", *sign_other, "--output=" + path("other.pem")],
             f"zo-image: output '{path('other.pem')}' is one of the inputs\n"),
            ("sign over its pass file",
             ["sign", "unsigned.efi", "--key", SNAKEOIL_KEY, "--cert", SNAKEOIL_CERT,
              "--pass-file", "pass", "-o", "pass"],
             "zo-image: output 'pass' is one of the inputs\n"),
            ("build over its signing key",
             ["build", "--loader", loader, "--manifest", "boot.manifest", "-o", path("other.key"),
              "--sign-key", path("other.key"), "--sign-cert", path("other.pem")],
             f"zo-image: output '{path('other.key')}' is one of the inputs\n"),
            ("sign a damaged payload", ["sign", "damaged.efi", *sign_other, "-o", "out.efi"],
             "zo-image: 'damaged.efi': damaged boot image: module 3 does not match its checksum\n"),
            ("sign bytes after the image", ["sign", "tail.efi", *sign_other, "-o", "out.efi"],
             "zo-image: 'tail.efi': not a boot image: file size "),
        ]
        for what, args, message in refusals:
            if os.path.exists(path("out.efi")):
                os.remove(path("out.efi"))
            before = {n: read(n) for n in os.listdir(work) if os.path.isfile(path(n))}
            status, _, err = zo(*args)
            check(status == 1, f"{what}: status {status}, want 1")
            check(err.startswith(message), f"{what}: stderr {err!r}, want {message!r}")
            check(not os.path.exists(path("out.efi")), f"{what}: left an output")
            check({n: read(n) for n in os.listdir(work) if os.path.isfile(path(n))} == before,
                  f"{what}: the folder changed")
        check(read("signed.efi") == signed, "a refused sign changed its input")

        # A write that fails names the output and its cause: the signer's own
        # message says nothing.
        def limited():
            import resource
            import signal
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
        p = subprocess.run([zo_image, "sign", "unsigned.efi", *sign_other, "-o", "out.efi"], cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limited)
        check(p.returncode == 1 and p.stderr == b"zo-image: cannot write 'out.efi': File too large\n"
              and not os.path.exists(path("out.efi")),
              f"sign on a full disk: {p.returncode} {p.stderr!r}")


    def verify():
        signed = read("signed.efi")
        # verify --cert: the signature as well as the checksums. A changed byte
        # of the loader's code passes the checksums, not the signature.
        code = bytearray(signed)
        code[text_section_middle(signed)] ^= 1
        write("changed-code.efi", code)
        # A refusal names the image and what failed.
        for name, args, status, message in (
                ("signed.efi", ["--cert", SNAKEOIL_CERT], 0, ""),
                ("signed.efi", ["--cert", path("other.pem")], 1,
                 f"zo-image: 'signed.efi': signature check with '{path('other.pem')}' failed: "),
                ("unsigned.efi", ["--cert", SNAKEOIL_CERT], 1, "zo-image: 'unsigned.efi': not signed\n"),
                ("changed-code.efi", [], 0, ""),
                ("changed-code.efi", ["--cert", SNAKEOIL_CERT], 1,
                 f"zo-image: 'changed-code.efi': signature check with '{SNAKEOIL_CERT}' failed: ")):
            got, out, err = zo("verify", name, *args)
            check(got == status and out == "" and err.startswith(message) and (message or not err),
                  f"verify {name} {args}: status {got}, want {status} ({out!r} {err!r})")
        # -v: each check with its verdict, the failing one named.
        got, out, err = zo("verify", "-v", "changed-code.efi", f"--cert={SNAKEOIL_CERT}")
        lines = out.splitlines()
        check(got == 1 and lines[0].startswith("ok      boot-image layout")
              and lines[-1].startswith(f"FAILED  signature with '{SNAKEOIL_CERT}': signature check")
              and all(line.startswith("ok      module ") for line in lines[1:-1]),
              f"verify -v of a changed image: status {got}, {out!r}")
        got, _, err = zo("verify", "signed.efi", "--cert", "absent.pem")
        check(got == 1 and err == "zo-image: cannot read 'absent.pem': No such file or directory\n",
              f"verify with a missing certificate: status {got}, {err!r}")


    def info():
        # info names the signers; a damaged certificate table is an error.
        for name, lines in (("unsigned.efi", ["signature: none"]),
                            ("signed.efi", [f"signature: signed by {SNAKEOIL_SUBJECT}"]),
                            ("replaced.efi", [f"signature: signed by {SNAKEOIL_SUBJECT}"]),
                            ("other.efi", [f"signature: signed by {THROWAWAY_SUBJECT}"])):
            status, out, err = zo("info", name)
            got = [line for line in out.splitlines() if line.startswith("signature:")]
            check(status == 0 and got == lines, f"info {name}: {got}, want {lines} ({err})")

    def damaged_tables():
        signed = read("signed.efi")
        table, size = signature_table(signed)
        directory = pe_optional_header(signed) + 144

        def spoiled(at, value):
            b = bytearray(signed)
            b[at:at + 4] = value.to_bytes(4, "little")
            return b

        damages = [
            ("table past the end", spoiled(directory + 4, size + 1),
             "certificate table outside the file"),
            ("entry longer than the table", spoiled(table, size + 8),
             f"certificate table entry at {table} is damaged"),
            ("entry shorter than its header", spoiled(table, 4),
             f"certificate table entry at {table} is damaged"),
            ("entry that is no PKCS#7", spoiled(table + 8, 0x12345678),
             "an entry of the certificate table is no PKCS#7 signature"),
        ]
        for what, data, message in damages:
            write("damaged.efi", data)
            status, _, err = zo("info", "damaged.efi")
            check(status == 1 and err == f"zo-image: 'damaged.efi': {message}\n",
                  f"info, {what}: status {status}, {err!r}")


    for what, group in (("unsigned and signed builds", builds), ("sign", sign),
                        ("sign --replace", replace), ("refusals", refusals),
                        ("verify --cert", verify), ("info names the signers", info),
                        ("damaged certificate tables", damaged_tables)):
        checks.group(what, group)


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
