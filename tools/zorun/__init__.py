"""zo-run's parts: the firmwares it boots under, the boot disk, QEMU's
machine protocol, and the watch over the serial console that decides how
a run ended."""

import os

VERSION = "1.0"
try:
    # Written by the build beside the package: the commit it was built from.
    from zorun.commit import COMMIT
except ImportError:
    # The package run from the source tree, not from a build.
    COMMIT = "unknown"
# zo-image, which lies beside zo-run and this package (in the build's bin
# folder, and as a link where they are installed).
BIN_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
ZO_IMAGE = os.path.join(BIN_DIR, "zo-image")
# The loader's unstripped ELF, installed beside zo-run.
LOADER_SYMBOLS = os.path.join(BIN_DIR, "bootstrap.debug")
