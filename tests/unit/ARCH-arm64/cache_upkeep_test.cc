// Cache upkeep for loaded code: what the cache type register asks for, and
// which data lines a range touches.
#include "ARCH-arm64/machine/cache_upkeep.h"

#include <gtest/gtest.h>

namespace {

TEST(Cache_upkeep, CacheTypeRegisterDecidesTheSteps)
{
  struct Case { uint64_t ctr; bool clean, invalidate; unsigned shift; };
  Case const cases[] = {
    {0x8444c004, true, true, 6},    // 64-byte lines, neither IDC nor DIC
    {0x8433c003, true, true, 5},    // 32-byte data lines
    {0x9444c004, false, true, 6},   // IDC: no clean needed
    {0xa444c004, true, false, 6},   // DIC: no invalidation needed
    {0xb4ffc004, false, false, 17}, // both; the largest line the field gives
  };
  for (Case const &c : cases) {
    Cache_upkeep const u = Cache_upkeep::of(c.ctr);
    EXPECT_EQ(u.clean, c.clean) << std::hex << c.ctr;
    EXPECT_EQ(u.invalidate, c.invalidate) << std::hex << c.ctr;
    EXPECT_EQ(u.line_shift, c.shift) << std::hex << c.ctr;
  }
}

TEST(Cache_upkeep, EveryTouchedLineAndNoOther)
{
  Cache_upkeep const u{true, true, 6};
  struct Case { uint64_t addr, size, first, lines; };
  Case const cases[] = {
    {0x40000000, 1, 0x40000000, 1},
    {0x40000000, 0x40, 0x40000000, 1},     // one whole line
    {0x40000000, 0x41, 0x40000000, 2},     // one byte into the next
    {0x4000003f, 1, 0x40000000, 1},        // the line's last byte
    {0x4000003f, 2, 0x40000000, 2},        // across a boundary
    {0x40000010, 0x40, 0x40000000, 2},     // a line's length, misaligned
    {0x40000010, 0x30, 0x40000000, 1},     // ends on the boundary
    {0x40200000, 0x3799, 0x40200000, 0xdf},
  };
  for (Case const &c : cases) {
    EXPECT_EQ(u.first_line(c.addr), c.first) << std::hex << c.addr << "+" << c.size;
    EXPECT_EQ(u.lines(c.addr, c.size), c.lines) << std::hex << c.addr << "+" << c.size;
  }
}

} // namespace
