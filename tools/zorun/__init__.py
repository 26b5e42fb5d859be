"""zo-run's parts: the firmwares it boots under, the boot disk, QEMU's
machine protocol, and the watch over the serial console that decides how
a run ended."""

VERSION = "1.0"
