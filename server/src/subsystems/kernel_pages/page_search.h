// Where a node's kernel info page and kernel options record lie in a loaded
// kernel. The loader searches the kernel it has copied; zo-image the kernel
// it packs, as the loader will find it. Both go through these functions,
// which reach the kernel only through a callback from an address to its
// bytes.
#pragma once

#include "lib/bytes.h"

#include <stdint.h>

// The loaded kernel: the bytes [addr, addr + len) when they lie inside one
// of its loaded ranges, an empty view otherwise.
struct Kernel_view
{
  Byte_view (*bytes)(void const *context, uint64_t addr, uint64_t len);
  void const *context;

  Byte_view at(uint64_t addr, uint64_t len) const { return bytes(context, addr, len); }
};

// In the info-page segment [addr, addr + size): the first page, at
// 4096-byte steps while a whole info page fits, whose node byte is node.
// 0 when none is, or when the next candidate leaves the loaded kernel (the
// segment's pages are contiguous: none follows).
uint64_t kip_in_segment(Kernel_view k, uint64_t addr, uint64_t size, unsigned node);

// Without such a segment: the first 4096-aligned address in the loaded
// range [first, last] whose whole info page lies in the range and starts
// with the info page's magic; 0 when there is none.
uint64_t kip_by_magic(Kernel_view k, uint64_t first, uint64_t last);

// In the options segment [addr, addr + size): the first 192-byte record,
// while a whole one fits, whose node is node; 0 when none is, or when the
// next record leaves the loaded kernel.
uint64_t kopt_in_segment(Kernel_view k, uint64_t addr, uint64_t size, unsigned node);

// Without such a segment: the options page is the first page boundary at
// or after the end of the info page at kip.
uint64_t kopt_after_kip(uint64_t kip);
