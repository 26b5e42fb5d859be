#!/bin/sh
# Builds the demo boot image (stand-in kernel, root pager, root task, a few
# modules, ramfb on) with zo-image into build/demo (scripts/demo-image.sh)
# and boots it on QEMU with zo-run: the
# loader's boot log, then the stand-in kernel's report, then power-off. The
# last line says whether the kernel's checks passed, from zo-run's status,
# which is also the script's.
#   scripts/demo.sh [BIN-DIR [ZO-RUN-OPTIONS]]   (default: build/bin)
#   e.g. scripts/demo.sh build/bin --firmware u-boot
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
if [ $# -gt 0 ]; then shift; fi
for f in bootstrap.efi zo-image zo-run zo-kernel.elf zeltor.elf roottask.elf; do
  [ -e "$bin/$f" ] || { echo "demo: $bin/$f is missing; run 'make target host' first" >&2; exit 1; }
done

# The image and what it is made of stay in build/demo (ZO_DEMO_DIR) for
# the reader to copy: its make-image.sh packs it again.
demo=${ZO_DEMO_DIR:-$top/build/demo}
work=$(mktemp -d "${TMPDIR:-/tmp}/zo-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "demo: packing the boot image into $demo with zo-image build; its entries (zo-image info):"
"$top/scripts/demo-image.sh" "$bin" "$demo"
"$bin/zo-image" info "$demo/demo.efi"
echo
echo "demo: what the boot will do, planned on the host (zo-image plan):"
# What the boot will do, predicted on the host by the loader's own code
# (docs/plan.md): the memory map and the outcome; the boot log follows from
# QEMU.
fw=edk2 prev=
for a in "$@"; do [ "$prev" = --firmware ] && fw=$a; prev=$a; done
"$bin/zo-image" plan "$demo/demo.efi" --firmware "$fw" --ramfb 1024x768 | sed -n '/^Memory map/,$p'
echo
echo "demo: booting the image in QEMU (zo-run):"
screenshot=${ZO_DEMO_SCREENSHOT:-$top/build/demo-screen.png}
rm -f "$screenshot"
# The stand-in kernel holds its test pattern until a key comes: the
# screenshot is taken then, before the key. zo-run's status is the kernel's
# verdict. Through a pipe zo-run passes on the console's text without the
# firmware's screen codes, which would clear what the plan printed.
{
  status=0
  python3 "$bin/zo-run" "$demo/demo.efi" --ramfb 1024x768 --timeout 120 \
    --screenshot-at "zo-kernel: test pattern on screen" \
    --key-after "zo-kernel: test pattern on screen" --screenshot "$screenshot" "$@" || status=$?
  echo $status >"$work/status"
} | cat
status=$(cat "$work/status")
echo
if [ -s "$screenshot" ]; then
  echo "demo: the kernel's test pattern on screen: $screenshot"
else
  echo "demo: no screenshot was taken"
fi
case $status in
  0) echo "demo: the kernel's checks passed (zo-run status 0)" ;;
  8) echo "demo: the kernel's checks failed (zo-run status 8: the kernel reported failure)" ;;
  *) echo "demo: the boot did not reach the kernel's verdict: zo-run ended with status" \
          "$status (docs/man/zo-run.1 names each status)" ;;
esac
exit "$status"
