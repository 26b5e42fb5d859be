#!/bin/sh
# Writes the demo's boot image and everything it is made from into a folder:
# three modules, the manifest that lists them with the stand-in kernel, the
# root pager and the root task, the command that packs them (make-image.sh)
# and the image itself (demo.efi). Copy the folder, add a "module" line to
# demo.manifest and run its make-image.sh to make an image of one's own.
#   scripts/demo-image.sh BIN-DIR OUT-DIR
# The bytes are the same on every run: the blob is drawn from a fixed seed.
set -eu
[ $# -eq 2 ] || { echo "usage: scripts/demo-image.sh BIN-DIR OUT-DIR" >&2; exit 1; }
bin=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
for f in bootstrap.efi zo-image zo-kernel.elf zeltor.elf roottask.elf; do
  [ -e "$bin/$f" ] || { echo "demo: $bin/$f is missing; run 'make target host' first" >&2; exit 1; }
done

printf 'greeting = "hello from the demo"\nanswer = 42\n' > "$out/demo.cfg"
printf 'The Zo Bootstrapper moved this file out of the way of the binaries.\n' > "$out/readme.txt"
python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(1).randbytes(300000))' \
  > "$out/blob.bin"
# Each module carries the CRC-32 of its bytes, which the stand-in kernel checks.
crc() { python3 -c 'import sys, zlib; print("0x%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"; }

# A path as one manifest word, whatever bytes it holds: in double quotes,
# a quote or a backslash escaped.
mq() { printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"]/\\&/g')"; }

# Module paths are relative to the manifest's folder.
cat > "$out/demo.manifest" <<MANIFEST
# The demo: the stand-in kernel with what it is to find, the root pager, the
# root task and three modules. The kernel's arguments tell it what to check:
# all of RAM (1 GiB at 0x40000000), a 1024x768 frame buffer, the modules at
# or above 0x41000000 (the loader's -modaddr is an offset from the RAM base)
# and seven module entries (kernel, root pager, root task, three modules and
# the device tree).
cmdline  -modaddr 0x1000000
kernel   $(mq "$bin/zo-kernel.elf") ram=0x40000000+0x40000000 fb=1024x768 modaddr=0x41000000 mods=7
zeltor   $(mq "$bin/zeltor.elf")
roottask $(mq "$bin/roottask.elf")
module   demo.cfg ck=$(crc "$out/demo.cfg")
module   readme.txt ck=$(crc "$out/readme.txt")
module   blob.bin ck=$(crc "$out/blob.bin")
MANIFEST

# The folder's names go into the script quoted, whatever bytes they hold.
shquote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
{
  echo '#!/bin/sh'
  echo '# Packs demo.manifest into demo.efi, as the demo did.'
  echo 'set -eu'
  echo 'cd "$(dirname "$0")"'
  printf '%s build --loader %s --manifest demo.manifest -o demo.efi\n' \
    "$(shquote "$bin/zo-image")" "$(shquote "$bin/bootstrap.efi")"
} > "$out/make-image.sh"
chmod +x "$out/make-image.sh"
"$out/make-image.sh"
