#!/usr/bin/env bash
# Installs what a kernel author needs from a built tree, or removes exactly
# that again:
#   install.sh install|uninstall|list PREFIX BIN [DESTDIR]
# PREFIX is where the files will be used from (it goes into the pkg-config
# file), DESTDIR a staging root put in front of every path (empty: none),
# BIN the build's bin folder (build/bin).
#
#   PREFIX/bin/zo-image                        the image tool
#   PREFIX/bin/zo-run -> ../lib/zo/zo-run       it finds its package, the
#                                              loader's debug file and zo-image
#                                              next to where the link leads
#   PREFIX/lib/zo/                             zo-run and its package, the plan
#                                              engine, the loader (bootstrap.efi,
#                                              bootstrap.debug), the guests
#   PREFIX/include/zo/boot_protocol.h          the kernel's header
#   PREFIX/share/pkgconfig/zo-boot-protocol.pc pkg-config --cflags zo-boot-protocol
#   PREFIX/share/man/man1/zo-image.1, zo-run.1
#   PREFIX/share/bash-completion/completions/zo-image, zo-run
set -euo pipefail

action=${1:?install, uninstall or list}
prefix=${2:?PREFIX}
bin=${3:?the build\'s bin folder}
destdir=${4:-}
top=$(cd "$(dirname "$0")/.." && pwd)
root=$destdir$prefix

# The installed files, one "MODE SOURCE TARGET" a line (TARGET below
# PREFIX); "link" as the mode makes TARGET a symbolic link to SOURCE. The
# one list both install and uninstall go by.
files() {
  echo "755 $bin/zo-image bin/zo-image"
  echo "link ../lib/zo/zo-run bin/zo-run"
  echo "755 $bin/zo-run lib/zo/zo-run"
  # zo-run finds zo-image beside itself, as in the build's bin folder.
  echo "link ../../bin/zo-image lib/zo/zo-image"
  for f in "$top"/tools/zorun/*.py; do
    echo "644 $bin/zorun/$(basename "$f") lib/zo/zorun/$(basename "$f")"
  done
  echo "755 $bin/zo-image-plan lib/zo/zo-image-plan"
  for f in bootstrap.efi bootstrap.debug zo-kernel.elf zo-kernel-hyp.elf zo-kernel-smmu.elf \
           zeltor.elf roottask.elf; do
    echo "644 $bin/$f lib/zo/$f"
  done
  echo "644 $top/include/zo/boot_protocol.h include/zo/boot_protocol.h"
  echo "pc - share/pkgconfig/zo-boot-protocol.pc"
  echo "644 $top/docs/man/zo-image.1 share/man/man1/zo-image.1"
  echo "644 $top/docs/man/zo-run.1 share/man/man1/zo-run.1"
  echo "644 $top/tools/completions/zo.bash share/bash-completion/completions/zo-image"
  echo "644 $top/tools/completions/zo.bash share/bash-completion/completions/zo-run"
}

# Folders of our own, removed with the last of their files.
own_dirs="lib/zo/zorun lib/zo include/zo"

pc_file() {
  cat <<EOF
prefix=$prefix
includedir=\${prefix}/include

Name: zo-boot-protocol
Description: The Zo loader's records as a kernel reads them (kernel info page, options page, module information)
Version: 1.0
Cflags: -I\${includedir}
EOF
}

case $action in
list)
  files | while read -r mode source target; do echo "$root/$target"; done
  ;;
install)
  files | while read -r mode source target; do
    [ "$mode" = link ] || [ "$mode" = pc ] || [ -f "$source" ] || {
      echo "install.sh: $source is missing: build first (make target host)" >&2
      exit 1
    }
  done
  files | while read -r mode source target; do
    dest=$root/$target
    mkdir -p "$(dirname "$dest")"
    case $mode in
    link) ln -sfn "$source" "$dest" ;;
    pc) pc_file >"$dest.tmp" && chmod 644 "$dest.tmp" && mv -f "$dest.tmp" "$dest" ;;
    *) install -m "$mode" "$source" "$dest" ;;
    esac
  done
  ;;
uninstall)
  files | while read -r mode source target; do
    rm -f "$root/$target"
  done
  for d in $own_dirs; do
    [ -d "$root/$d" ] && rmdir --ignore-fail-on-non-empty "$root/$d"
  done
  true
  ;;
*)
  echo "usage: install.sh install|uninstall|list PREFIX BIN [DESTDIR]" >&2
  exit 1
  ;;
esac
