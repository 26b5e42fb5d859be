// Moving the module payloads into one packed run: the move order for
// overlapping ranges, the records and regions afterwards, the failures.
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "memory/memory_lists.h"
#include "boot_modules/mod_sorter.h"
#include "support/boot_image_builder.h"
#include "support/elf_builder.h"
#include "support/module_env.h"

#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <string.h>

namespace {

constexpr uint64_t Page = 0x1000;

struct Placement : Module_env
{
  Boot_image_builder b;
  Boot_modules_image_mode mods;
  std::vector<std::vector<uint8_t>> payloads;

  void add(size_t size)
  {
    payloads.push_back(pattern_bytes(size, static_cast<uint8_t>(0x11 * (payloads.size() + 1))));
    b.module(payloads.size() == 1 ? Mod_kind::Kernel : Mod_kind::Plain,
             "m" + std::to_string(payloads.size() - 1), payloads.back());
  }

  // Puts module i's payload at addr instead of where the builder put it.
  void relocate_payload(unsigned i, uint64_t addr)
  {
    memcpy(guest.ptr(addr), payloads[i].data(), payloads[i].size());
    uint64_t const rec = Boot_image_area::record(i);
    Bytes::put_le64(guest.ptr(rec + Mod_info::Data_offset_off), addr - rec);
    b.reread();
  }

  void expect_intact()
  {
    for (unsigned i = 0; i < payloads.size(); ++i) {
      Module const m = mods.module(i);
      EXPECT_EQ(memcmp(guest.ptr(m.start), payloads[i].data(), payloads[i].size()), 0)
        << "module " << i;
    }
  }

  // The "moving module" lines in the order printed, as module indices.
  std::vector<int> moves() const
  {
    std::vector<int> out;
    std::string const t = cap.text();
    for (size_t p = t.find("  moving module "); p != std::string::npos;
         p = t.find("  moving module ", p + 1))
      out.push_back(std::stoi(t.substr(p + 16, 2)));
    return out;
  }

  unsigned module_regions(Region::Type type) const
  {
    unsigned n = 0;
    for (Region const *r = regions.begin(); r < regions.end(); ++r)
      if (r->name() == module_region_name) {
        EXPECT_EQ(r->type(), type);
        ++n;
      }
    return n;
  }
};

TEST_F(Placement, BaseBelowEveryPayloadMovesLowestFirst)
{
  add(0x14e);
  add(0x2000);
  add(0x10);
  Boot_image_builder::Placed const p = b.place(Load_addr, Info_addr, Area_addr);
  mods.reserve();
  memset(guest.ptr(Load_addr), 0xee, 0x10000);

  mods.move_modules(Load_addr);
  EXPECT_EQ(moves(), (std::vector<int>{0, 1, 2}));
  EXPECT_NE(cap.text().find("  Moving up to 3 modules behind 40000000\n"), std::string::npos);
  EXPECT_NE(cap.text().find(
              "  moving module 00 { " + [&] { char b[64]; snprintf(b, sizeof b, "%lx-%lx", p.payloads[0],
                p.payloads[0] + 0x14d); return std::string(b); }()
              + " } -> { 40000000-4000014d } [334]\n"), std::string::npos);

  EXPECT_EQ(mods.module(0).start, Load_addr);
  EXPECT_EQ(mods.module(1).start, Load_addr + Page);
  EXPECT_EQ(mods.module(2).start, Load_addr + 3 * Page);
  expect_intact();
  // The tail of a partly used page is cleared.
  for (uint64_t a = Load_addr + 0x14e; a < Load_addr + Page; ++a)
    ASSERT_EQ(*guest.ptr(a), 0) << std::hex << a;
  EXPECT_EQ(module_regions(Region::Root), 3u);
}

TEST_F(Placement, PackedPayloadsStayWhereTheyAre)
{
  add(0x3000);
  add(0x10);
  Boot_image_builder::Placed const p = b.place(Load_addr, Info_addr, Area_addr);
  mods.reserve();
  mods.move_modules(p.payloads[0]);
  EXPECT_EQ(moves(), std::vector<int>{});
  EXPECT_EQ(mods.module(0).start, p.payloads[0]);
  EXPECT_EQ(mods.module(1).start, p.payloads[1]);
  EXPECT_EQ(module_regions(Region::Root), 2u);
  expect_intact();
}

TEST_F(Placement, BaseInsideTheRunMovesUpHighestFirstThenDownLowestFirst)
{
  add(0x2000);
  add(0x800);
  add(0x1000);
  add(0x100);
  b.place(Load_addr, Info_addr, Area_addr);
  mods.reserve();
  // Sources X, X+2p, X+10p, X+8p; packed from X+1p the first two move up,
  // module 0 onto module 1's source, so module 1 must go first.
  uint64_t const x = Load_addr + 0x800000;
  // Modules 2 and 3 lie in the other order than their indices.
  uint64_t const src[] = {x, x + 2 * Page, x + 10 * Page, x + 8 * Page};
  for (unsigned i = 0; i < 4; ++i)
    relocate_payload(i, src[i]);

  mods.move_modules(x + Page);
  EXPECT_EQ(moves(), (std::vector<int>{1, 0, 3, 2}));
  EXPECT_EQ(mods.module(0).start, x + Page);
  EXPECT_EQ(mods.module(1).start, x + 3 * Page);
  EXPECT_EQ(mods.module(3).start, x + 4 * Page);
  EXPECT_EQ(mods.module(2).start, x + 5 * Page);
  expect_intact();
}

// Layouts where a move or the zero fill after it reaches a payload that
// has not moved yet; every module must still arrive whole, and each page
// tail behind a moved module is cleared.
struct Layout
{
  char const *what;
  std::vector<size_t> sizes;
  std::vector<uint64_t> sources;  // offsets from x
  uint64_t mod_addr;              // offset from x

  friend void PrintTo(Layout const &l, std::ostream *os) { *os << l.what; }
};

struct Placement_layout : Placement, ::testing::WithParamInterface<Layout> {};

TEST_P(Placement_layout, NoWriteReachesAPayloadStillToBeMoved)
{
  Layout const &c = GetParam();
  for (size_t size : c.sizes)
    add(size);
  b.place(Load_addr, Info_addr, Area_addr);
  mods.reserve();
  uint64_t const x = Load_addr + 0x800000;
  for (unsigned i = 0; i < c.sizes.size(); ++i)
    relocate_payload(i, x + c.sources[i]);

  mods.move_modules(x + c.mod_addr);
  expect_intact();
  for (unsigned i = 0; i < c.sizes.size(); ++i) {
    Module const m = mods.module(i);
    ASSERT_EQ(m.start % Page, 0u) << "module " << i;
    for (uint64_t a = m.end; a % Page; ++a)
      ASSERT_EQ(*guest.ptr(a), 0) << "module " << i << " tail at " << std::hex << a;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Layouts, Placement_layout,
  ::testing::Values(
    // Module 0 packs to the page start, its tail fill covers the others.
    Layout{"small_payloads_in_one_page", {0x20, 0x30, 0x10}, {0x10, 0x40, 0x90}, 0},
    // Module 0 moves down, module 1 is pushed to the next page and moves up
    // over module 2's source.
    Layout{"down_then_up_over_the_next", {0x20, 0x1800, 0x40}, {0x10, 0x40, 0x1900}, 0},
    // Module 1 moves down to a page start; the fill behind it covers the
    // source of module 2, which moves up.
    Layout{"up_down_up", {0x10, 0x10, 0x10}, {0x800, 0x2010, 0x2020}, 0x1000}),
  [](::testing::TestParamInfo<Layout> const &i) { return std::string(i.param.what); });

// The header and the records moved behind every payload and string, into
// the tail of the last payload's page, with the module address on that
// page: the packed run must start past them, and no module may be copied
// over them (the loader goes on reading the records, and rewrites each
// one's data offset after its move).
TEST_F(Placement, RecordsBehindThePayloadsAreNotMovedOnto)
{
  add(0x14e);
  add(0x2000);
  add(0x10);
  Boot_image_builder::Placed const p = b.place(Load_addr, Info_addr, Area_addr);
  unsigned const n = 3;
  uint64_t const info_size = Mod_header::Size + Mod_info::Size * n;
  uint64_t const header = p.payloads[2] + 0x100;
  ASSERT_LE(header + info_size, Area_addr + p.size);
  memcpy(guest.ptr(header), guest.ptr(p.header), info_size);
  // Offsets keep their targets; 0 (no attribute block) stays 0.
  auto rebase = [&](uint64_t at, uint64_t from, uint64_t to) {
    if (uint64_t const v = Bytes::le64(guest.ptr(from + at)))
      Bytes::put_le64(guest.ptr(to + at), v + from - to);
  };
  rebase(Mod_header::Cmdline_offset_off, p.header, header);
  for (unsigned i = 0; i < n; ++i) {
    uint64_t const from = p.header + Mod_header::Size + Mod_info::Size * i;
    uint64_t const to = header + Mod_header::Size + Mod_info::Size * i;
    for (unsigned f : {Mod_info::Data_offset_off, Mod_info::Name_offset_off,
                       Mod_info::Cmdline_offset_off, Mod_info::Md5_a_offset_off,
                       Mod_info::Md5_b_offset_off, Mod_info::Attr_offset_off})
      rebase(f, from, to);
  }
  memset(guest.ptr(p.header), 0xee, info_size);
  Bytes::put_le64(guest.ptr(Info_addr + Image_info::Header_offset_off), header - Load_addr);
  b.reread();
  ASSERT_EQ(reinterpret_cast<uint64_t>(mod_header), header);
  std::vector<uint8_t> const info_before(guest.ptr(header), guest.ptr(header + info_size));

  mods.reserve();
  // One region below the payloads (the strings), one behind them (header
  // and records up to the area's end); none over a payload.
  std::vector<std::pair<uint64_t, uint64_t>> info;
  for (Region const *r = regions.begin(); r < regions.end(); ++r)
    if (!strcmp(r->name(), ".modinfo"))
      info.push_back({r->begin(), r->end()});
  ASSERT_EQ(info.size(), 2u);
  EXPECT_LT(info[0].second, p.payloads[0]);
  EXPECT_EQ(info[1], std::make_pair(header, Area_addr + p.size - 1));

  mods.move_modules(header & ~(Page - 1));
  expect_intact();
  EXPECT_EQ(mods.module(0).start, Area_addr + p.size);
  // Only the data offsets changed.
  std::vector<uint8_t> after(guest.ptr(header), guest.ptr(header + info_size));
  for (unsigned i = 0; i < n; ++i) {
    uint64_t const at = Mod_header::Size + Mod_info::Size * i + Mod_info::Data_offset_off;
    memcpy(&after[at], &info_before[at], 8);
  }
  EXPECT_EQ(after, info_before);
}

TEST_F(Placement, NoRoomAboveModAddrEndsThroughTheExitPath)
{
  add(0x10);
  b.place(Load_addr, Info_addr, Area_addr);
  mods.reserve();
  EXPECT_TRUE(ends_in_reboot([&] { mods.move_modules(guest.last() - 0x10); }));
  std::string const t = cap.text();
  EXPECT_NE(t.find("fatal: could not find free RAM region for modules\n"
                   "       need 1000 bytes above 43ffffef\n"), std::string::npos);
  EXPECT_LT(t.find("Regions of list 'RAM'"), t.find("Regions of list 'regions'"));
}

TEST_F(Placement, MoveModuleRefusesTargetsOutsideRamOrOnUsedRegions)
{
  add(0x10);
  b.place(Load_addr, Info_addr, Area_addr);
  mods.reserve();
  EXPECT_TRUE(ends_in_reboot([&] { mods.move_module(0, 0x10000000); }));
  EXPECT_NE(cap.text().find("Panic: Would move outside of RAM\n"), std::string::npos);

  cap.clear();
  regions.add(Region(Load_addr + 0x5000, Load_addr + 0x5fff, ".cpu_boot", Region::Arch));
  EXPECT_TRUE(ends_in_reboot([&] { mods.move_module(0, Load_addr + 0x5000); }));
  std::string const t = cap.text();
  EXPECT_NE(t.find("ERROR: module target [0x40005000-0x4000500f) overlaps\n"), std::string::npos);
  EXPECT_NE(t.find("overlaps\n    [ 40005000,  40005fff] {     1000} Arch   cpu_boot\n"), std::string::npos);
  EXPECT_NE(t.find("cannot move module\n"), std::string::npos);
}

struct Sorter_case : ::testing::Test
{
  Test_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;
  std::vector<uint64_t> starts;
  Mod_sorter s;

  void insert_all()
  {
    for (uint16_t i = 0; i < starts.size(); ++i)
      s.insert(i, starts[i]);
  }
};

TEST_F(Sorter_case, OrdersByStartAndKeepsIndexOrderForEqualStarts)
{
  starts = {0x3000, 0x1000, 0x2000, 0x1000, 0x3000};
  insert_all();
  std::vector<uint16_t> got;
  for (unsigned k = 0; k < s.count(); ++k) {
    got.push_back(s[k]);
    EXPECT_EQ(s.start(k), starts[s[k]]) << k;
  }
  EXPECT_EQ(got, (std::vector<uint16_t>{1, 3, 2, 0, 4}));
}

TEST_F(Sorter_case, HoldsTwoHundredFiftySixIndices)
{
  s.reset(256);
  for (unsigned i = 0; i < 256; ++i)
    starts.push_back(0x100000 - i * 0x1000);
  insert_all();
  EXPECT_EQ(s.count(), 256u);
  EXPECT_EQ(s[0], 255u);
  // The line after the first says how many there were and how many fit.
  for (unsigned count : {257u, 300u}) {
    SCOPED_TRACE(count);
    cap.clear();
    EXPECT_TRUE(ends_in_reboot([&] { s.reset(count); }));
    EXPECT_EQ(cap.text(), "too much modules for module sorter\n  The boot image holds "
                              + std::to_string(count)
                              + " modules; the sorter takes at most 256.\n" + reboot_prompt());
  }
}

} // namespace
