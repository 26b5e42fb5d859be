"""zo-run's parts: the firmwares it boots under, the boot disk, QEMU's
machine protocol, and the watch over the serial console that decides how
a run ended."""

import os

VERSION = "1.0"
# zo-image, which lies beside zo-run and this package (in the build's bin
# folder, and as a link where they are installed).
ZO_IMAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "zo-image")
