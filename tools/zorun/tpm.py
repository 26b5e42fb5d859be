"""zo-run --tpm: a software TPM (swtpm) for the run, started in the run's
folder, attached to QEMU and ended with the run; once the machine has ended,
its PCRs 8 and 9 read straight from the TPM and held to the values zo-image
predicts for the image (zo-image info --pcr)."""

import json
import os
import socket
import struct
import subprocess
import time
from typing import Dict, List, Optional, Tuple

# The PCRs the loader measures into, and the banks it is held to.
PCRS = (8, 9)
BANKS = {"sha1": 0x0004, "sha256": 0x000B}   # TPM_ALG_ID

# swtpm's control channel: hand it the socket the TPM's commands come on.
CMD_SET_DATAFD = 0x10
# TPM 2.0 commands and answers.
TPM_ST_NO_SESSIONS = 0x8001
TPM_CC_PCR_READ = 0x0000017E

START_SECONDS = 10


class TpmError(Exception):
    pass


def check_path(what: str, path: str) -> None:
    """swtpm reads its options as comma-separated lists and has no way to
    quote a comma."""
    if "," in path:
        raise TpmError(f"swtpm cannot take a path with a comma ({what}: '{path}')")


class Tpm:
    """One swtpm process: its control socket in the run's folder, its state
    in state_dir (kept) or in the run's folder (gone with it)."""

    def __init__(self, workdir: str, state_dir: Optional[str], swtpm: str = "swtpm"):
        self.socket_path = os.path.join(workdir, "tpm.sock")
        self.state_dir = os.path.abspath(state_dir) if state_dir else os.path.join(workdir, "tpm")
        self.log_path = os.path.join(workdir, "swtpm.log")
        self.swtpm = swtpm
        self.process: Optional[subprocess.Popen] = None
        check_path("the run's folder", self.socket_path)
        check_path("--tpm-state", self.state_dir)

    def start(self, preexec_fn) -> None:
        """Starts swtpm and waits for its control socket. preexec_fn ties
        its life to zo-run's, as QEMU's is."""
        os.makedirs(self.state_dir, exist_ok=True)
        with open(self.log_path, "wb") as log:
            try:
                self.process = subprocess.Popen(
                    [self.swtpm, "socket", "--tpm2",
                     "--ctrl", f"type=unixio,path={self.socket_path}",
                     "--tpmstate", f"dir={self.state_dir}"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                    start_new_session=True, preexec_fn=preexec_fn)
            except OSError as e:
                raise TpmError(f"cannot start {self.swtpm}: {e}") from None
        deadline = time.monotonic() + START_SECONDS
        while not os.path.exists(self.socket_path):
            if self.process.poll() is not None:
                raise TpmError(f"swtpm ended with status {self.process.returncode}: "
                               f"{self.said()}")
            if time.monotonic() > deadline:
                raise TpmError(f"swtpm made no socket in {START_SECONDS} s")
            time.sleep(0.01)

    def said(self) -> str:
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace").strip()
        except OSError:
            return ""

    def qemu_args(self) -> List[str]:
        from zorun.command import option_value
        return ["-chardev", f"socket,id=chrtpm,path={option_value(self.socket_path)}",
                "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-tis-device,tpmdev=tpm0"]

    def read_pcrs(self) -> Dict[str, Dict[str, str]]:
        """PCRs 8 and 9 of every bank, as {bank: {"8": hex, "9": hex}}: one
        TPM2_PCR_Read over a data channel handed to swtpm, which outlives
        QEMU's connection with its TPM's state."""
        ctrl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        mine, theirs = socket.socketpair()
        try:
            ctrl.settimeout(10)
            mine.settimeout(10)
            ctrl.connect(self.socket_path)
            socket.send_fds(ctrl, [struct.pack(">I", CMD_SET_DATAFD)], [theirs.fileno()])
            answer = recv_exactly(ctrl, 4)
            if struct.unpack(">I", answer)[0] != 0:
                raise TpmError(f"swtpm refused a data channel (result {answer.hex()})")
            theirs.close()
            mine.sendall(pcr_read_command())
            head = recv_exactly(mine, 10)
            _, size, _ = struct.unpack(">HII", head)
            if size < 10 or size > 4096:
                raise TpmError(f"the TPM's answer has a size of {size} bytes")
            return parse_pcr_read(head + recv_exactly(mine, size - 10))
        except OSError as e:
            raise TpmError(f"cannot read the TPM's PCRs: {e}") from None
        finally:
            for s in (ctrl, mine, theirs):
                s.close()

    def stop(self) -> None:
        """SIGTERM, then SIGKILL."""
        if self.process is None or self.process.poll() is not None:
            return
        for end in (self.process.terminate, self.process.kill):
            end()
            try:
                self.process.wait(timeout=3)
                return
            except subprocess.TimeoutExpired:
                pass


def recv_exactly(s: socket.socket, n: int) -> bytes:
    data = b""
    while len(data) < n:
        part = s.recv(n - len(data))
        if not part:
            raise TpmError(f"the TPM's answer ended after {len(data)} of {n} bytes")
        data += part
    return data


def selection() -> bytes:
    """TPML_PCR_SELECTION of PCRs 8 and 9 in every bank."""
    bitmap = bytearray(3)
    for pcr in PCRS:
        bitmap[pcr // 8] |= 1 << (pcr % 8)
    out = struct.pack(">I", len(BANKS))
    for alg in BANKS.values():
        out += struct.pack(">HB", alg, len(bitmap)) + bytes(bitmap)
    return out


def pcr_read_command() -> bytes:
    body = struct.pack(">I", TPM_CC_PCR_READ) + selection()
    return struct.pack(">HI", TPM_ST_NO_SESSIONS, 6 + len(body)) + body


def parse_pcr_read(answer: bytes) -> Dict[str, Dict[str, str]]:
    """The digests of a TPM2_PCR_Read answer, by the selection it returned
    (a bank the TPM lacks is left out)."""
    try:
        tag, _, rc = struct.unpack_from(">HII", answer, 0)
        if rc != 0:
            raise TpmError(f"TPM2_PCR_Read failed with response code 0x{rc:x}")
        at = 14                           # header, then pcrUpdateCounter
        count, = struct.unpack_from(">I", answer, at)
        at += 4
        order = []                        # (bank, pcr) in the digests' order
        names = {alg: name for name, alg in BANKS.items()}
        for _ in range(count):
            alg, size = struct.unpack_from(">HB", answer, at)
            bitmap = answer[at + 3:at + 3 + size]
            at += 3 + size
            for pcr in range(8 * size):
                if bitmap[pcr // 8] & (1 << (pcr % 8)):
                    order.append((names.get(alg, f"alg 0x{alg:04x}"), pcr))
        digests, = struct.unpack_from(">I", answer, at)
        at += 4
        if digests != len(order):
            raise TpmError(f"the TPM answered {digests} digests for {len(order)} PCRs")
        out: Dict[str, Dict[str, str]] = {}
        for bank, pcr in order:
            size, = struct.unpack_from(">H", answer, at)
            value = answer[at + 2:at + 2 + size]
            if len(value) != size:
                raise struct.error("digest past the answer's end")
            at += 2 + size
            out.setdefault(bank, {})[str(pcr)] = value.hex()
        return out
    except struct.error as e:
        raise TpmError(f"the TPM's answer is cut short: {e}") from None


def predicted(zo_image: str, image: str, expect: Optional[str]) -> Dict[str, Dict[str, str]]:
    """The PCRs zo-image predicts: for the booted image, or those of
    EXPECT (zo-image info --pcr --json of the image the run is held to)."""
    try:
        if expect:
            with open(expect, "rb") as f:
                text = f.read()
        else:
            p = subprocess.run([zo_image, "info", "--pcr", "--json", image],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            if p.returncode != 0:
                raise TpmError("zo-image predicts no PCRs for the image: "
                               + p.stderr.decode(errors="replace").strip())
            text = p.stdout
        pcrs = json.loads(text)["pcrs"]
        return {bank: {str(n): pcrs[bank][str(n)] for n in PCRS} for bank in pcrs}
    except (OSError, ValueError, KeyError, TypeError, subprocess.TimeoutExpired) as e:
        raise TpmError(f"no PCR prediction to compare with: {e}") from None


def compare(read: Dict[str, Dict[str, str]], want: Dict[str, Dict[str, str]]) -> List[str]:
    """What differs, one text per PCR: "PCR 9 (sha1, sha256)"; empty when
    every bank both sides have matches. A bank the TPM lacks is not held
    to; no bank in common is a difference."""
    banks = [b for b in want if b in read]
    if not banks:
        return [f"PCRs 8 and 9 (the TPM has none of the banks {', '.join(want)})"]
    out = []
    for pcr in PCRS:
        differ = [b for b in banks if read[b].get(str(pcr)) != want[b][str(pcr)]]
        if differ:
            out.append(f"PCR {pcr} ({', '.join(differ)})")
    return out


def verdict(read: Dict[str, Dict[str, str]], want: Dict[str, Dict[str, str]],
            source: str) -> Tuple[str, bool]:
    """What zo-run says and whether it is a mismatch: (text, mismatch)."""
    differ = compare(read, want)
    if not differ:
        return f"PCRs 8 and 9 match {source}", False
    lines = [f"{' and '.join(differ)} differ{'s' if len(differ) == 1 else ''} from {source}"]
    for bank in [b for b in want if b in read]:
        for pcr in PCRS:
            got, exp = read[bank].get(str(pcr)), want[bank][str(pcr)]
            if got != exp:
                lines.append(f"  PCR {pcr} {bank}: TPM {got}, predicted {exp}")
    return "\n".join(lines), True

