// Region records and region lists: ordering, overlap reports, limits,
// merging, cutting, dumps, and their exact messages.
#include "memory/memory_lists.h"
#include "memory/region_list.h"
#include "support/recording_uart.h"
#include "support/failure_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks Region records and Region_list against exact results: the slots a list holds after an
// operation and the text it prints. The fixture gives its tests an empty list over eight slots,
// and ranges() turns the content into pairs that compare with a literal. Region ends are
// inclusive, so a size is end - begin + 1. A refused overlap or a broken invariant ends in a
// reboot, which ends_in_reboot turns into a result, so the message and the list left behind can be
// examined. One long test compares the look-ups with a plain walk over pseudo-random lists.
char const name_a[] = "a";
// The same text in a second array, and so at a second address: merging compares names as pointers.
char const name_a_too[] = "a";

struct List : ::testing::Test
{
  Reset_capture reset;
  Console_capture cap;
  Region store[8];
  Region_list list;

  void SetUp() override { list.init(store, store + 8, "test"); }

  std::vector<std::pair<uint64_t, uint64_t>> ranges() const
  {
    std::vector<std::pair<uint64_t, uint64_t>> v;
    for (Region const *r = list.begin(); r < list.end(); ++r)
      v.emplace_back(r->begin(), r->end());
    return v;
  }
};

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

TEST_F(List, RegionsStayInAscendingOrder)
{
  list.add(Region(0x5000, 0x5fff));
  list.add(Region(0x1000, 0x1fff));
  list.add(Region(0x3000, 0x3fff));
  EXPECT_EQ(ranges(), (Ranges{{0x1000, 0x1fff}, {0x3000, 0x3fff}, {0x5000, 0x5fff}}));
  EXPECT_EQ(list.combined_size(), 0x3000u);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(List, OneByteRegionIsRecorded)
{
  // A one-byte module must be protected like any other.
  list.add(Region(0x4000, 0x4000, "m", Region::Root));
  EXPECT_EQ(ranges(), (Ranges{{0x4000, 0x4000}}));
  EXPECT_EQ(list.combined_size(), 1u);
  EXPECT_TRUE(ends_in_reboot([&] { list.add(Region(0x4000, 0x4fff)); }));
}

TEST_F(List, AllZeroRegionIsInvalid)
{
  list.add(Region());
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(cap.text(), "  WARNING: trying to add invalid region to test list.\n");
}

TEST_F(List, OverlapIsReportedWithBothRegionsAndADump)
{
  list.add(Region(0x4000, 0x5000, ".ram", Region::Ram));
  // The two regions share the single byte 0x5000, as ends are inclusive; the old region's size is
  // therefore 0x1001. The new one is reported but not stored.
  EXPECT_TRUE(ends_in_reboot([&] { list.add(Region(0x5000, 0x5fff, "mod", Region::Root)); }));
  EXPECT_EQ(cap.text(),
            "  New region for list test:\t    [     5000,      5fff] {     1000} Root   mod\n"
            "  overlaps with:         \t    [     4000,      5000] {     1001} Ram    ram\n"
            "Regions of list 'test'\n"
            "    [     4000,      5000] {     1001} Ram    ram\n"
            "region overlap\n" + reboot_prompt());
  EXPECT_EQ(list.count(), 1u);
}

TEST_F(List, OverlapAllowedInsertsBeforeFirstRegionReachingTheBegin)
{
  list.add(Region(0x1000, 0x1fff));
  list.add(Region(0x4000, 0x5000));
  // The ends decide the slot: [0x4000, 0x5000] is the first region to reach 0x5000, so the new one
  // goes before it, and the next add goes before that one in turn. The list then no longer ascends
  // by begin.
  list.add(Region(0x5000, 0x5fff), true);
  list.add(Region(0x4000, 0x4fff), true);
  EXPECT_EQ(ranges(), (Ranges{{0x1000, 0x1fff}, {0x4000, 0x4fff}, {0x5000, 0x5fff}, {0x4000, 0x5000}}));
}

TEST_F(List, SameBeginWithoutOverlapIsAnOverlap)
{
  list.add(Region(0x4000, 0x4fff));
  EXPECT_TRUE(ends_in_reboot([&] { list.add(Region(0x4000, 0x4000)); }));
}

// An addition below the first region takes the free slot before it
// without a search: only where the rules put it, an overlap there still
// reported.
TEST_F(List, AdditionBelowTheFirstRegionTakesTheSlotTheRulesGive)
{
  // Room before the first region: the front one removed.
  auto with_room_before = [&] {
    list.init(store, store + 8, "test");
    for (uint64_t b : {0x1000, 0x3000, 0x5000})
      list.add(Region(b, b + 0xfff));
    list.remove(list.begin());
  };
  with_room_before();
  list.add(Region(0x2000, 0x2fff));
  EXPECT_EQ(ranges(), (Ranges{{0x2000, 0x2fff}, {0x3000, 0x3fff}, {0x5000, 0x5fff}}));
  with_room_before();
  EXPECT_TRUE(ends_in_reboot([&] { list.add(Region(0x2000, 0x3000)); }));
  with_room_before();
  list.add(Region(0x2000, 0x3000), true);
  EXPECT_EQ(ranges(), (Ranges{{0x2000, 0x3000}, {0x3000, 0x3fff}, {0x5000, 0x5fff}}));

  // A list whose first region begins above the end of its last one (cut
  // after an overlapping insertion), its store full behind the last: a
  // region between goes last, being past the last region's end.
  Region three[3];
  list.init(three, three + 3, "test");
  list.add(Region(0x100, 0x1ff));
  list.add(Region(0x1000, 0x6fff));
  list.add(Region(0x5000, 0x5fff), true);
  list.remove(list.begin());
  ASSERT_TRUE(list.sub(Region(0x2000, 0x6fff)));
  list.add(Region(0x3000, 0x3fff));
  EXPECT_EQ(ranges(), (Ranges{{0x5000, 0x5fff}, {0x1000, 0x1fff}, {0x3000, 0x3fff}}));
}

TEST_F(List, OptimizeMergesEqualKindsWithinAPage)
{
  // From an end to the next begin, 0x1000 is near enough to merge (0x1800 to 0x2800) and 0x1001 is
  // not (0x1fff to 0x3000). Name pointer, type, sub-type and flag must all agree as well.
  struct Case { Region a, b; size_t expect; } const cases[] = {
    {Region(0x1000, 0x1fff, name_a, Region::Root), Region(0x2000, 0x2fff, name_a, Region::Root), 1},
    {Region(0x1000, 0x1800, name_a, Region::Root), Region(0x2800, 0x3000, name_a, Region::Root), 1},
    {Region(0x1000, 0x1fff, name_a, Region::Root), Region(0x3000, 0x3fff, name_a, Region::Root), 2},
    // Equal texts behind different pointers are different names.
    {Region(0x1000, 0x1fff, name_a, Region::Root), Region(0x2000, 0x2fff, name_a_too, Region::Root), 2},
    {Region(0x1000, 0x1fff, name_a, Region::Root), Region(0x2000, 0x2fff, name_a, Region::Arch), 2},
    {Region(0x1000, 0x1fff, name_a, Region::Root, 7), Region(0x2000, 0x2fff, name_a, Region::Root, 0), 2},
    {Region(0x1000, 0x1fff, name_a, Region::Root, 0, true), Region(0x2000, 0x2fff, name_a, Region::Root), 2},
  };
  for (Case const &c : cases) {
    list.init(store, store + 8, "test");
    list.add(c.a);
    list.add(c.b);
    uint64_t const size = list.combined_size();
    list.optimize();
    EXPECT_EQ(list.count(), c.expect) << std::hex << c.b.begin();
    // Merging leaves the total as it was added: in the second row 0x801 + 0x801 = 0x1002, though
    // the merged region spans 0x2001 bytes with the gap.
    EXPECT_EQ(list.combined_size(), size);
    if (c.expect == 1) {
      EXPECT_EQ(list.begin()->end(), c.b.end());
    }
  }
}

TEST_F(List, OptimizeMergesRunsInOnePass)
{
  // Five adjoining pages need four merges, so a single call has to compare the grown region with
  // its next neighbour again.
  for (uint64_t a = 0x1000; a < 0x6000; a += 0x1000)
    list.add(Region(a, a + 0xfff, name_a, Region::Kern));
  list.add(Region(0x10000, 0x10fff, name_a, Region::Kern));
  list.optimize();
  EXPECT_EQ(ranges(), (Ranges{{0x1000, 0x5fff}, {0x10000, 0x10fff}}));
}

TEST_F(List, SizeLimitShortensThenDrops)
{
  list.init(store, store + 8, "RAM", 64ull << 20);
  list.add(Region::start_size(0x40000000, 60ull << 20));
  cap.clear();
  // 60 of the 64 MiB are taken, so 4 of these 8 fit: 0x50000000 + 0x400000 - 1 = 0x503fffff. After
  // that nothing is left of the limit, and even a single page is dropped.
  list.add(Region::start_size(0x50000000, 8ull << 20));
  EXPECT_EQ(cap.text(), "  Limiting 'RAM' region   [ 50000000,  507fffff] {   800000} to "
                        "  [ 50000000,  503fffff] {   400000} due to 64 MB size limit\n");
  cap.clear();
  list.add(Region::start_size(0x60000000, 0x1000));
  EXPECT_EQ(cap.text(), "  Dropping 'RAM' region   [ 60000000,  60000fff] {     1000} due to 64 MB size limit\n");
  EXPECT_EQ(ranges(), (Ranges{{0x40000000, 0x43bfffff}, {0x50000000, 0x503fffff}}));
}

TEST_F(List, ZeroSizeLimitDropsEverything)
{
  list.init(store, store + 8, "RAM", 0);
  list.add(Region(0x40000000, 0x4fffffff));
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(cap.text(), "  Dropping 'RAM' region   [ 40000000,  4fffffff] { 10000000} due to 0 MB size limit\n");
}

TEST_F(List, AddressLimitDropsAtAndShortensAcross)
{
  // The address limit is the first address not allowed: a region that begins there is dropped, one
  // that only ends there loses its last byte.
  list.init(store, store + 8, "low", Region_list::No_limit, 0x80000000);
  list.add(Region(0x80000000, 0x80000fff));
  EXPECT_EQ(cap.text(), "  Dropping 'low' region   [ 80000000,  80000fff] {     1000} due to 2048 MB address limit\n");
  cap.clear();
  list.add(Region(0x7ffff000, 0x80000000));
  EXPECT_EQ(cap.text(), "  Limiting 'low' region   [ 7ffff000,  80000000] {     1001} to "
                        "  [ 7ffff000,  7fffffff] {     1000} due to 2048 MB address limit\n");
  EXPECT_EQ(ranges(), (Ranges{{0x7ffff000, 0x7fffffff}}));
}

TEST_F(List, SubCutsOutOfTheOneContainingRegion)
{
  // A cut must lie within one region. In the middle it splits the region in two, at an edge it
  // shortens it, and over the whole length it removes it. 0x4000 to 0x8fff reaches over two
  // regions and 0x6000 to 0x6fff lies in the gap between them: both answer false and leave the
  // list alone.
  struct Case { Region cut; bool ok; Ranges after; } const cases[] = {
    {Region(0x2000, 0x2fff), true, {{0x1000, 0x1fff}, {0x3000, 0x4fff}, {0x8000, 0x8fff}}},
    {Region(0x1000, 0x1fff), true, {{0x2000, 0x4fff}, {0x8000, 0x8fff}}},
    {Region(0x4000, 0x4fff), true, {{0x1000, 0x3fff}, {0x8000, 0x8fff}}},
    {Region(0x8000, 0x8fff), true, {{0x1000, 0x4fff}}},
    {Region(0x4000, 0x8fff), false, {{0x1000, 0x4fff}, {0x8000, 0x8fff}}},
    {Region(0x6000, 0x6fff), false, {{0x1000, 0x4fff}, {0x8000, 0x8fff}}},
  };
  for (Case const &c : cases) {
    list.init(store, store + 8, "test");
    list.add(Region(0x1000, 0x4fff, name_a, Region::Boot));
    list.add(Region(0x8000, 0x8fff, name_a, Region::Boot));
    EXPECT_EQ(list.sub(c.cut), c.ok) << std::hex << c.cut.begin();
    EXPECT_EQ(ranges(), c.after) << std::hex << c.cut.begin();
  }
  // The tail of a split keeps the kind of the region it came from.
  list.init(store, store + 8, "test");
  // Sub-type 7 and a set flag differ from the defaults, so a tail that was built from its range
  // alone would be noticed.
  list.add(Region(0x1000, 0x4fff, name_a, Region::Root, 7, true));
  list.sub(Region(0x2000, 0x2fff));
  Region const &tail = list.begin()[1];
  EXPECT_EQ(tail.name(), name_a);
  EXPECT_EQ(tail.type(), Region::Root);
  EXPECT_EQ(tail.sub_type(), 7);
  EXPECT_TRUE(tail.md_flag());
}

TEST_F(List, FullListIsOptimizedBeforeItOverflows)
{
  // Eight adjoining regions of one kind take all eight slots; they have to become one, [0x10000,
  // 0x17fff], for the ninth to fit.
  for (unsigned i = 0; i < 8; ++i)
    list.add(Region::start_size(0x10000 + i * 0x1000, 0x1000, name_a, Region::Root));
  list.add(Region(0x100000, 0x100fff, name_a, Region::Root));
  EXPECT_EQ(ranges(), (Ranges{{0x10000, 0x17fff}, {0x100000, 0x100fff}}));
}

TEST_F(List, OverflowWhenNothingMerges)
{
  Region ram_slots[Ram_list_slots];
  Region_list ram_like;
  ram_like.init(ram_slots, ram_slots + Ram_list_slots, "RAM");
  // Regions 0x100000 apart are too far from each other to merge, so optimising frees no slot.
  for (unsigned i = 0; i < Ram_list_slots; ++i)
    ram_like.add(Region::start_size(0x40000000 + i * 0x100000, 0x1000, ".ram", Region::Ram));
  cap.clear();
  EXPECT_TRUE(ends_in_reboot([&] {
    ram_like.add(Region::start_size(0x80000000, 0x1000, ".ram", Region::Ram));
  }));
  EXPECT_EQ(cap.text(), "Bootstrap: add_nolimitcheck: Region overflow\n"
                        "  List 'RAM' holds at most 32 regions; no slot for [80000000, 80000fff] "
                        ".ram\n" + reboot_prompt());
  EXPECT_EQ(ram_like.count(), Ram_list_slots);
}

// Each order of adding fills every slot, keeps the regions in address
// order and lets the slot after the last overflow: the regions shift
// towards whichever end of the store has room.
TEST_F(List, EveryAddingOrderFillsEverySlot)
{
  auto at = [](unsigned i) { return Region::start_size(0x40000000 + i * 0x100000, 0x1000); };
  unsigned const n = Ram_list_slots;
  struct Case { char const *what; std::function<unsigned(unsigned)> slot; } const cases[] = {
    {"ascending", [](unsigned k) { return k; }},
    {"descending", [n](unsigned k) { return n - 1 - k; }},
    {"from both ends inwards", [n](unsigned k) { return k % 2 ? n - 1 - k / 2 : k / 2; }},
    {"from the middle outwards", [n](unsigned k) { return k % 2 ? n / 2 + 1 + k / 2 : n / 2 - k / 2; }},
  };
  for (Case const &c : cases) {
    Region slots[Ram_list_slots];
    Region_list l;
    l.init(slots, slots + n, "RAM");
    for (unsigned k = 0; k < n; ++k)
      l.add(at(c.slot(k) % n));
    ASSERT_EQ(l.count(), n) << c.what;
    for (unsigned i = 0; i < n; ++i)
      ASSERT_EQ(l.begin()[i].begin(), at(i).begin()) << c.what << " slot " << i;
    EXPECT_TRUE(ends_in_reboot([&] { l.add(at(n)); })) << c.what;
    EXPECT_EQ(l.count(), n) << c.what;
    // Removing from either end and adding again keeps the order too.
    l.remove(l.begin());
    l.remove(l.end() - 1);
    l.add(at(n - 1));
    l.add(at(0));
    for (unsigned i = 0; i < n; ++i)
      ASSERT_EQ(l.begin()[i].begin(), at(i).begin()) << c.what << " slot " << i;
  }
}

TEST_F(List, DumpPrintsInAscendingOrderWithoutReordering)
{
  // In the dump the name of a Root region is cut at its first space, a Boot region's name loses
  // its leading dot, and a region without a name prints none.
  list.add(Region(0x5000, 0x5fff, ".bootstrap", Region::Boot), true);
  list.add(Region(0x1000, 0x1fff, "rom/hello arg", Region::Root), true);
  list.add(Region(0x3000, 0x3fff), true);
  cap.clear();
  list.dump();
  EXPECT_EQ(cap.text(),
            "Regions of list 'test'\n"
            "    [     1000,      1fff] {     1000} Root   rom/hello\n"
            "    [     3000,      3fff] {     1000} Gap    \n"
            "    [     5000,      5fff] {     1000} Boot   bootstrap\n");
}

// Names at the length where a region's line stops being written as one
// console line: the loader's own names whole, module names as their last
// 56 characters, either way the same line.
TEST_F(List, DumpPrintsLongNamesWhole)
{
  // The names are held in variables because a region keeps only the pointer, which must still be
  // valid when the list is dumped.
  std::string const own = "." + std::string(70, 'o');
  std::string const module = std::string(14, 'p') + std::string(56, 'm') + " args";
  std::string const own64 = "." + std::string(64, 'k');
  list.add(Region(0x1000, 0x1fff, own.c_str(), Region::Boot), true);
  list.add(Region(0x2000, 0x2fff, module.c_str(), Region::Root), true);
  list.add(Region(0x3000, 0x3fff, own64.c_str(), Region::Arch), true);
  cap.clear();
  list.dump();
  EXPECT_EQ(cap.text(),
            "Regions of list 'test'\n"
            "    [     1000,      1fff] {     1000} Boot   " + own.substr(1) + "\n"
            "    [     2000,      2fff] {     1000} Root   " + std::string(56, 'm') + "\n"
            "    [     3000,      3fff] {     1000} Arch   " + own64.substr(1) + "\n");
}

TEST_F(List, DumpOfRegionsWithTheSameBeginPrintsTheLastSlotInTheLastStep)
{
  list.add(Region(0x4000, 0x4fff, "x", Region::Kern));
  list.add(Region(0x4000, 0x47ff, "y", Region::Root), true);
  cap.clear();
  list.dump();
  // y was inserted before x; the step after it finds no higher begin.
  EXPECT_EQ(cap.text(),
            "Regions of list 'test'\n"
            "    [     4000,      47ff] {      800} Root   y\n"
            "    [     4000,      4fff] {     1000} Kern   x\n");
}

TEST_F(List, RegionInvariantsAreAssertions)
{
  EXPECT_TRUE(ends_in_reboot([] { Region(2, 1); }));
  EXPECT_NE(cap.text().find("Region::Region("), std::string::npos);
  EXPECT_NE(cap.text().find("Assertion `_begin <= _end' failed.\nAssertion\n"), std::string::npos);
  cap.clear();
  EXPECT_TRUE(ends_in_reboot([] { Region::start_size(0x1000, 0); }));
  EXPECT_NE(cap.text().find("Assertion `size > 0' failed."), std::string::npos);
  cap.clear();
  // 0xfffffffffffff000 + 0x2000 - 1 wraps to 0xfff, so the end falls below the begin.
  EXPECT_TRUE(ends_in_reboot([] { Region::start_size(~0ull - 0xfff, 0x2000); }));
  EXPECT_NE(cap.text().find("Assertion `_begin <= _end' failed."), std::string::npos);
  cap.clear();
  Region r(0x1000, 0x1fff);
  EXPECT_TRUE(ends_in_reboot([&] { r.begin(0x2000); }));
  EXPECT_NE(cap.text().find("Region::begin("), std::string::npos);
  cap.clear();
  // 0x10 lies below 0x1000 and 0x2000 alike, so this must fail whether or not the refused begin
  // was stored.
  EXPECT_TRUE(ends_in_reboot([&] { r.end(0x10); }));
  EXPECT_NE(cap.text().find("Region::end("), std::string::npos);
}

// Look-ups and insertions against the rules walked slot by slot, over a
// fixed pseudo-random run of adds (with and without overlap), cuts,
// removals and merges: a list that stays free of overlaps is searched by
// halves, and must find the same slots.
TEST(List_search, SameSlotsAsAWalkFromTheStart)
{
  Region store[48];
  Region_list list;
  Console_capture cap;
  uint64_t seed = 12345;
  // A linear congruential generator in wrapping 64-bit arithmetic: the numbers are the same in
  // every run, so a failure can be repeated. The low bits of such a generator have short periods,
  // hence the shift. n must not be 0.
  auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  // The reference for the look-ups below: the first slot that satisfies pred, or null. It captures
  // the list by reference and so sees its present state.
  auto walk = [&list](auto pred) -> Region * {
    for (Region *p = list.begin(); p < list.end(); ++p)
      if (pred(*p))
        return p;
    return nullptr;
  };
  // Begins are multiples of 0x400 below 0x10000 and sizes run from 1 to 0x3000 bytes, so the
  // ranges meet often.
  auto some_range = [&next] {
    uint64_t const b = next(0x40) * 0x400;
    return Region(b, b + next(0x3000));
  };
  char const *const names[] = {name_a, name_a_too};

  for (unsigned round = 0; round < 4; ++round) {
    list.init(store, store + 48, "test");
    // The first rounds keep to regions that overlap nothing; the last ones
    // also add overlapping ones, so the list is walked as written.
    bool const overlaps = round >= 2;
    for (unsigned step = 0; step < 400; ++step) {
      unsigned const op = static_cast<unsigned>(next(10));
      // Adds stop at 40 regions to leave slots for the tails of cuts. An op whose condition fails
      // drops to the next branch: with 40 regions an add becomes a cut in the first two rounds and
      // a removal in the last two.
      if (op < 5 && list.count() < 40) {
        Region const r = some_range();
        Region const n(r.begin(), r.end(), names[next(2)], Region::Root);
        // Past the last region's end it goes last; otherwise before the
        // first region that reaches its begin.
        bool const last = !list.count() || r.begin() > (list.end() - 1)->end();
        Region *const at = last ? nullptr : walk([&](Region const &x) { return x.end() >= r.begin(); });
        // The region at this slot reaches the new begin; the two overlap if it also begins no
        // later than the new end.
        bool const clash = at && at->begin() <= r.end();
        if (clash && !overlaps)
          continue;
        size_t const slot = at ? static_cast<size_t>(at - list.begin()) : list.count();
        std::vector<Region> before(list.begin(), list.end());
        list.add_nolimitcheck(n, overlaps);
        before.insert(before.begin() + static_cast<long>(slot), n);
        ASSERT_EQ(list.count(), before.size());
        for (size_t i = 0; i < before.size(); ++i)
          ASSERT_TRUE(list.begin()[i].begin() == before[i].begin()
                      && list.begin()[i].end() == before[i].end())
              << "round " << round << " step " << step << " slot " << i;
      } else if (op < 7 && !overlaps) {
        // Cuts and merges assume a list without overlaps: a cut's tail
        // goes back in without overlap, a merge takes the later end.
        list.sub(some_range());
      } else if (op < 9 && list.count()) {
        list.remove(list.begin() + next(list.count()));
      } else if (!overlaps) {
        list.optimize();
      }
      // Pointers are compared: a look-up must give the very slot the walk gives, not just an equal
      // region. An add that was skipped above does no probes, as the list is unchanged.
      for (unsigned probe = 0; probe < 8; ++probe) {
        Region const q = some_range();
        ASSERT_EQ(list.find(q), walk([&](Region const &x) { return x.contains(q); }))
            << "round " << round << " step " << step;
        ASSERT_EQ(list.find_overlap(q), walk([&](Region const &x) { return x.overlaps(q); }))
            << "round " << round << " step " << step;
        auto const other = [](Region const &x) { return x.name() != name_a; };
        ASSERT_EQ(list.find_overlap_if(q, other),
                  walk([&](Region const &x) { return x.overlaps(q) && other(x); }))
            << "round " << round << " step " << step;
      }
    }
  }
  // Regions added upwards, each looked up where it goes before it is
  // added and just behind it after, as the module move does: the slots
  // tried before the search must give what the walk gives.
  list.init(store, store + 48, "test");
  list.add(Region(0x100000, 0x1fffff, name_a, Region::Boot));
  list.add(Region(0x800000, 0x8fffff, name_a, Region::Boot));
  for (uint64_t b = 0x200000; b < 0x200000 + 40 * 0x3000; b += 0x3000) {
    // The probes are the new region's first byte, one inside it, the gap behind it and the byte
    // before it. For the first b that last one is the end of the Boot region; later it lies in the
    // gap behind the previous region.
    for (uint64_t q : {b, b + 0x1000, b + 0x2fff, b - 1}) {
      Region const at(q, q);
      ASSERT_EQ(list.find_overlap(at), walk([&](Region const &x) { return x.overlaps(at); }))
          << std::hex << b << " " << q;
      ASSERT_EQ(list.find(at), walk([&](Region const &x) { return x.contains(at); }))
          << std::hex << b << " " << q;
    }
    list.add(Region(b, b + 0x1fff, name_a_too, Region::Root));
    ASSERT_EQ(list.find(Region(b + 0x1fff, b + 0x1fff))->begin(), b) << std::hex << b;
  }
  // Each end lies strictly below the next begin: the list still ascends and nothing in it
  // overlaps.
  for (Region const *p = list.begin() + 1; p < list.end(); ++p)
    ASSERT_LT((p - 1)->end(), p->begin());
  // The capture is not cleared anywhere in this test, so this covers the whole run: no add was
  // reported as an overlap.
  EXPECT_EQ(cap.text().find("overlap"), std::string::npos);
}

TEST_F(List, SubTypeKeepsTheLowEightBits)
{
  EXPECT_EQ(Region(0, 1, nullptr, Region::Root, 0x107).sub_type(), 7);
  EXPECT_EQ(Region(0, 1, nullptr, Region::Root, -1).sub_type(), 0xff);
}

TEST(Module_name, FirstWordAtMostItsLast56Characters)
{
  struct Case { char const *text; std::string expect; } const cases[] = {
    {nullptr, "[KERNEL]"},
    {"rom/hello arg1 arg2", "rom/hello"},
    {" leading", ""},
    {"tab\tis part", "tab\tis"},
    {"", ""},
  };
  auto name = [](char const *text, char const *fallback) {
    size_t len = 0;
    char const *const start = module_name(text, fallback, len);
    return std::string(start, len);
  };
  for (Case const &c : cases)
    EXPECT_EQ(name(c.text, "[KERNEL]"), c.expect);
  std::string const long_word = std::string(24, 'p') + std::string(56, 'q');
  EXPECT_EQ(name((long_word + " x").c_str(), ""), std::string(56, 'q'));
  // Words of every length around the eight-byte steps and the 56-character
  // limit, ended by a blank or by the NUL.
  for (size_t n = 0; n < 80; ++n)
    for (char const *end : {"", " tail"}) {
      std::string word;
      for (size_t i = 0; i < n; ++i)
        word += static_cast<char>('a' + i % 26);
      std::string const expect = n > 56 ? word.substr(n - 56) : word;
      EXPECT_EQ(name((word + end).c_str(), ""), expect) << n << " '" << end << "'";
    }
}

} // namespace
