#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: apt runs only when something is missing.
#
# The arm64 libfdt (a static library linked into the loader) conflicts with
# the host's libfdt-dev, so it is not installed: its package is fetched from
# the archive and unpacked below build/deps/arm64.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
deps=${DEPS_DIR:-$top/build/deps}

host_pkgs=(
  cmake make ninja-build g++ clang llvm libclang-rt-14-dev
  libgtest-dev libgmock-dev libssl-dev libfdt-dev
  device-tree-compiler python3
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu picolibc-aarch64-linux-gnu
  qemu-system-arm qemu-efi-aarch64 mtools dosfstools
  u-boot-qemu fdisk sbsigntool openssl gdb-multiarch pkg-config man-db
  swtpm swtpm-tools tpm2-tools
)
arm64_pkgs=(gnu-efi:arm64)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${host_pkgs[@]}" "${arm64_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
need_fdt=0
[ -f "$deps/arm64/usr/lib/aarch64-linux-gnu/libfdt.a" ] || need_fdt=1

if [ ${#missing[@]} -gt 0 ] || [ $need_fdt -eq 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
    $sudo apt-get update -q
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ $need_fdt -eq 1 ]; then
  echo "install-deps: unpacking libfdt-dev:arm64 into $deps/arm64"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download -q libfdt-dev:arm64) || {
    $sudo apt-get update -q
    (cd "$tmp" && apt-get download -q libfdt-dev:arm64)
  }
  mkdir -p "$deps/arm64"
  dpkg-deb -x "$tmp"/libfdt-dev_*_arm64.deb "$deps/arm64"
fi
