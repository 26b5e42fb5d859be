"""The boot disk: a GPT disk whose EFI system partition holds the image as
EFI/BOOT/BOOTAA64.EFI, the removable-media path that EDK2 and U-Boot both
start. U-Boot needs the partition table; EDK2 takes either."""

import os
import subprocess
from typing import List, Optional

SECTOR = 512
ESP_START = 2048                 # 1 MiB, the usual first partition's start
ESP_TYPE = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
BACKUP_GPT = 2048                # room for the backup table at the end
MIB = 1 << 20


# The Debian package of each tool the disk is made with.
PACKAGES = {"sfdisk": "fdisk", "mformat": "mtools", "mcopy": "mtools"}


class DiskError(Exception):
    pass


def _run(cmd: List[str], stdin: Optional[bytes] = None) -> None:
    try:
        p = subprocess.run(cmd, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except FileNotFoundError:
        raise DiskError(f"{cmd[0]} is missing from PATH: it is in Debian's {PACKAGES[cmd[0]]} "
                        "package (scripts/install-deps.sh installs it)") from None
    except OSError as e:
        raise DiskError(f"cannot run {cmd[0]}: {e}") from None
    if p.returncode != 0:
        raise DiskError(f"{' '.join(cmd)} failed: {p.stderr.decode(errors='replace').strip()}")


def esp_sectors(image_bytes: int) -> int:
    """The partition's size: the image, FAT's own tables and slack, in
    whole MiB, at least 64 MiB."""
    size = max(64 * MIB, image_bytes + image_bytes // 8 + 16 * MIB)
    return (size + MIB - 1) // MIB * MIB // SECTOR


def make_disk(image: str, workdir: str) -> str:
    """Writes WORKDIR/disk.img and returns its path."""
    try:
        return _make_disk(image, workdir)
    except OSError as e:
        raise DiskError(f"cannot make the boot disk: {e}") from None


def _make_disk(image: str, workdir: str) -> str:
    disk = os.path.join(workdir, "disk.img")
    sectors = esp_sectors(os.path.getsize(image))
    with open(disk, "wb") as f:
        f.truncate((ESP_START + sectors + BACKUP_GPT) * SECTOR)
    layout = f"label: gpt\nstart={ESP_START}, size={sectors}, type={ESP_TYPE}, name=\"ESP\"\n"
    _run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", disk], stdin=layout.encode())
    esp = f"{disk}@@{ESP_START * SECTOR}"
    _run(["mformat", "-i", esp, "-T", str(sectors), "-H", str(ESP_START), "::"])
    # The partition's tree, copied whole by one mcopy: its folders and the
    # image under its removable-media name (mtools would read a name of the
    # image's own such as "c:x.efi" as a file on drive c:).
    tree = os.path.join(workdir, "esp")
    os.makedirs(os.path.join(tree, "EFI", "BOOT"))
    os.symlink(os.path.abspath(image), os.path.join(tree, "EFI", "BOOT", "BOOTAA64.EFI"))
    _run(["mcopy", "-s", "-i", esp, os.path.join(tree, "EFI"), "::"])
    return disk
