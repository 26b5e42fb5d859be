// The 4 KiB page the loader allocates, moves and rounds in, and the
// rounding to it.
#pragma once

#include <stdint.h>

constexpr unsigned Page_bits = 12;
constexpr uint64_t Page_size = uint64_t{1} << Page_bits;

constexpr uint64_t page_down(uint64_t v) { return v & ~(Page_size - 1); }
// Wraps to 0 for v in the last page of the address space.
constexpr uint64_t page_up(uint64_t v) { return page_down(v + Page_size - 1); }
