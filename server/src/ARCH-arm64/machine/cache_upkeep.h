// What making freshly written bytes visible to instruction fetch takes on
// this processor, as its cache type register (CTR_EL0) tells: whether data
// lines must be cleaned to the point of unification (not when IDC says the
// data side already is coherent with fetch there), how long the smallest
// data line is, and whether the instruction cache must be invalidated (not
// when DIC says fetch never sees stale lines). Plain arithmetic, so host
// tests check it.
#pragma once

#include <stdint.h>

struct Cache_upkeep
{
  bool clean;
  bool invalidate;
  unsigned line_shift;  // log2 of the smallest data cache line's bytes

  static constexpr uint64_t Idc = uint64_t{1} << 28;
  static constexpr uint64_t Dic = uint64_t{1} << 29;

  static constexpr Cache_upkeep of(uint64_t ctr)
  {
    // DminLine: log2 of the line's four-byte words.
    return {(ctr & Idc) == 0, (ctr & Dic) == 0, 2 + static_cast<unsigned>((ctr >> 16) & 0xf)};
  }

  // The first data line that [addr, addr + size) touches, and how many it
  // touches; size is not 0 and the range does not wrap.
  constexpr uint64_t first_line(uint64_t addr) const { return addr & ~((uint64_t{1} << line_shift) - 1); }
  constexpr uint64_t lines(uint64_t addr, uint64_t size) const
  {
    return ((addr + size - 1) >> line_shift) - (addr >> line_shift) + 1;
  }
};
