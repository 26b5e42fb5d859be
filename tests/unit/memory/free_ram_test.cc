// The free-RAM search: lowest and highest fitting blocks between used
// regions, inside single RAM regions.
#include "memory/free_ram.h"
#include "memory/region_list.h"
#include "support/recording_uart.h"
#include "support/failure_capture.h"

#include <gtest/gtest.h>

namespace {

// Checks the search for free blocks by filling a RAM list and a used list with a few regions and
// comparing exact addresses. The search object points at both lists, so a test can change them
// between calls and the next call sees the new state. Region ends are inclusive, an answer of 0
// means that no block fits, and answers are 4 KB aligned unless align_bits says otherwise.
constexpr uint64_t All = ~0ull;

struct Search : ::testing::Test
{
  Reset_capture reset;
  Console_capture cap;
  Region ram_store[8], used_store[8];
  Region_list ram, used;
  Free_ram search{&ram, &used};

  void SetUp() override
  {
    // The lists need their storage before a test can add regions to them.
    ram.init(ram_store, ram_store + 8, "RAM");
    used.init(used_store, used_store + 8, "regions");
  }
};

TEST_F(Search, LowestAndHighestAroundAUsedRegion)
{
  ram.add(Region(0x40000000, 0x7fffffff));
  used.add(Region(0x40000000, 0x40ffffff));
  EXPECT_EQ(search.find_lowest({.size = 0x1000}), 0x41000000u);
  // RAM ends at 0x7fffffff, so the last 2 MB block starts at 0x80000000 - 0x200000 = 0x7fe00000,
  // which is already aligned.
  EXPECT_EQ(search.find_highest({.size = 0x200000, .align_bits = 21}), 0x7fe00000u);
}

TEST_F(Search, NeverAnswersBelowEight)
{
  ram.add(Region(0, 0xfffff));
  EXPECT_EQ(search.find_lowest({.size = 0x100}), 0x1000u);
  // RAM starts at 0 here, but 0 would read as a failure. The search starts at 8, which the default
  // alignment above rounds up to 0x1000.
  EXPECT_EQ(search.find_lowest({.size = 0x100, .align_bits = 0}), 8u);
  EXPECT_EQ(search.find_lowest({.size = 0x100, .align_bits = 3}), 8u);
}

TEST_F(Search, UsedRegionEndingJustBeforeAnAlignedAddress)
{
  ram.add(Region(0x40000000, 0x4fffffff));
  used.add(Region(0x40000000, 0x40000fff));
  EXPECT_EQ(search.find_lowest({.size = 0x1000}), 0x40001000u);
  // Starts the used list afresh, so that the longer region replaces the first one instead of
  // overlapping it.
  used.init(used_store, used_store + 8, "regions");
  // One byte longer than before: the first free address is 0x40001001, which rounds up to the next
  // page.
  used.add(Region(0x40000000, 0x40001000));
  EXPECT_EQ(search.find_lowest({.size = 0x1000}), 0x40002000u);
}

TEST_F(Search, BlockNeverSpansTwoRamRegions)
{
  ram.add(Region(0x40000000, 0x40ffffff));
  ram.add(Region(0x41000000, 0x41ffffff));
  // The two 16 MB regions touch, so 24 MB would fit if they were joined; 16 MB fills the first one
  // exactly.
  EXPECT_EQ(search.find_lowest({.size = 0x1800000}), 0u);
  EXPECT_EQ(search.find_highest({.size = 0x1800000}), 0u);
  EXPECT_EQ(search.find_lowest({.size = 0x1000000}), 0x40000000u);
}

TEST_F(Search, BoundsLimitTheSearch)
{
  ram.add(Region(0x40000000, 0x4fffffff));
  ram.add(Region(0x80000000, 0x8fffffff));
  // A highest address at or below a region's begin leaves it out.
  EXPECT_EQ(search.find_highest({.size = 0x1000, .highest = 0x80000000}), 0x4ffff000u);
  EXPECT_EQ(search.find_lowest({.size = 0x1000, .lowest = 0x50000000}), 0x80000000u);
  EXPECT_EQ(search.find_lowest({.size = 0x1000, .lowest = 0x41100000}), 0x41100000u);
  EXPECT_EQ(search.find_lowest({.size = 0x20000000}), 0u);
}

TEST_F(Search, WalksPastSeveralUsedRegions)
{
  ram.add(Region(0x40000000, 0x40ffffff));
  used.add(Region(0x40000000, 0x40001fff));
  used.add(Region(0x40003000, 0x40003fff));
  used.add(Region(0x40006000, 0x40ffffff));
  // The gaps are one page at 0x40002000 and two pages at 0x40004000. Three pages are free in
  // total, but not in one piece.
  EXPECT_EQ(search.find_lowest({.size = 0x1000}), 0x40002000u);
  EXPECT_EQ(search.find_lowest({.size = 0x2000}), 0x40004000u);
  EXPECT_EQ(search.find_lowest({.size = 0x3000}), 0u);
  EXPECT_EQ(search.find_highest({.size = 0x1000}), 0x40005000u);
  EXPECT_EQ(search.find_highest({.size = 0x2000}), 0x40004000u);
  EXPECT_EQ(search.find_highest({.size = 0x3000}), 0u);
}

TEST_F(Search, BlocksNearTheTopOfTheAddressSpace)
{
  ram.add(Region(0xffffffffff000000ull, All - 1));
  EXPECT_EQ(search.find_lowest({.size = 0x1000}), 0xffffffffff000000ull);
  // The region stops one byte short of the top, so a block in the last page would not fit and the
  // answer is the page below.
  EXPECT_EQ(search.find_highest({.size = 0x1000}), 0xfffffffffffff000ull - 0x1000);
  // Begin plus size wraps past 2^64 here, and the wrapped sum must not pass for a fit.
  EXPECT_EQ(search.find_lowest({.size = 0x2000000}), 0u);
  // The address after this used region wraps to 0, which must end the search and not restart it
  // from the bottom.
  used.add(Region(0xffffffffff000000ull, All));
  EXPECT_EQ(search.find_lowest({.size = 0x1000}), 0u);
}

TEST_F(Search, FilterCanVetoAWindow)
{
  ram.add(Region(0x40000000, 0x4fffffff));
  ram.add(Region(0x80000000, 0x8fffffff));
  struct Seen { int node = 0; unsigned calls = 0; } seen;
  // A lambda without captures, so its state travels through the context pointer. Returning false
  // rejects the window and the search goes on to the next.
  Free_ram::Filter const filter{[](void *ctx, Region const &w, int node) {
    auto *s = static_cast<Seen *>(ctx);
    s->node = node;
    ++s->calls;
    return w.begin() >= 0x80000000;
  }, &seen};
  search.filter = &filter;
  EXPECT_EQ(search.find_lowest({.size = 0x1000, .node = 3}), 0x80000000u);
  EXPECT_EQ(seen.node, 3);
  // One call for each RAM region: the first window is turned down, the second accepted.
  EXPECT_EQ(seen.calls, 2u);
}

TEST_F(Search, ZeroSizeIsACallerError)
{
  ram.add(Region(0x40000000, 0x4fffffff));
  // A zero size stops the boot with an assertion, unlike a request that finds no room and gets 0
  // back.
  EXPECT_TRUE(ends_in_reboot([&] { search.find_lowest({.size = 0}); }));
  EXPECT_NE(cap.text().find("Assertion `size > 0' failed."), std::string::npos);
}

} // namespace
