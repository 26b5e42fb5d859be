// What the loader's own options do in the boot: the RAM regions of "-mem=",
// the module address of "-modaddr", the filling of free RAM.
#include "loader_options.h"
#include "memory/memory_lists.h"
#include "ARCH-host/machine/guest_ram.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <vector>

namespace {

struct Loader_option_effects : ::testing::Test
{
  Test_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;
};

struct Ram_range { uint64_t begin, end; };

// Copies the global ram list in slot order. The checks on the way are EXPECTs, so a wrong region
// is reported and the copy still completes.
std::vector<Ram_range> ram_ranges()
{
  std::vector<Ram_range> out;
  for (Region const &r : ram) {
    EXPECT_STREQ(r.name(), ".ram");
    EXPECT_EQ(r.type(), Region::Ram);
    out.push_back({r.begin(), r.end()});
  }
  return out;
}

bool operator==(Ram_range a, Ram_range b) { return a.begin == b.begin && a.end == b.end; }

TEST_F(Loader_option_effects, MemOptionsAddRamRegions)
{
  struct Case { char const *cmdline; bool taken; std::vector<Ram_range> regions; };
  Case const cases[] = {
    // How each occurrence reads is the reader's (option_reader_test.cc).
    {"-mem=64M@0x40000000", true, {{0x40000000, 0x43ffffff}}},
    {"-mem=64m@0x40000000", false, {}},
    {"-mem=16M@0x40000000 -mem=16M@0x41000000", true,
     {{0x40000000, 0x40ffffff}, {0x41000000, 0x41ffffff}}},
  };
  for (Case const &c : cases) {
    init_ram_list(Region_list::No_limit);
    EXPECT_EQ(add_mem_options(read_loader_options(c.cmdline), ram), c.taken) << c.cmdline;
    EXPECT_EQ(ram_ranges(), c.regions) << c.cmdline;
  }
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Loader_option_effects, MemOptionDroppedBySizeLimitStillCountsAsTaken)
{
  init_ram_list(0);
  EXPECT_TRUE(add_mem_options(read_loader_options("-mem=16M@0x40000000"), ram));
  EXPECT_EQ(ram.count(), 0u);
  EXPECT_NE(cap.text().find("Dropping 'RAM' region"), std::string::npos) << cap.text();
}

TEST_F(Loader_option_effects, MemOptionsThatStopTheBoot)
{
  struct Case { char const *cmdline; char const *report; };
  Case const cases[] = {
    {"-mem=16M@0x40000000 -mem=16M@0x40800000", "region overlap\n"},
    {"-mem=2G@0xffffffffc0000000", "Assertion `_begin <= _end' failed.\n"},
  };
  for (Case const &c : cases) {
    cap.clear();
    init_ram_list(Region_list::No_limit);
    Loader_options const o = read_loader_options(c.cmdline);
    EXPECT_TRUE(ends_in_reboot([&] { add_mem_options(o, ram); })) << c.cmdline;
    EXPECT_NE(cap.text().find(c.report), std::string::npos) << cap.text();
  }
}

TEST_F(Loader_option_effects, ModaddrCountsFromRamStartAndRoundsUp)
{
  struct Case { char const *cmdline; uint64_t before; uint64_t after; };
  Case const cases[] = {
    {nullptr, 0x41100000, 0x41100000},
    {"", 0x41100001, 0x41101000},
    {"-modaddr 0x1000000", 0x41100000, 0x41000000},
    {"-modaddr=0x1000000", 0x41100000, 0x41000000},
    {"-modaddr:0x1000000", 0x41100000, 0x41000000},  // any separator
    {"-modaddr 0x1000001", 0x41100000, 0x41001000},
    {"-modaddr 010", 0x41100000, 0x40001000},
    {"-modaddr=", 0x41100000, 0x40000000},
    {"-modaddr", 0x41100000, 0x41100000},            // no separator, no value: ignored
    {"x-modaddr 0x1000", 0x41100000, 0x41100000},
    {"-modaddr 0xffffffffbffff000", 0x41100000, 0xfffffffffffff000},
  };
  for (Case const &c : cases)
    EXPECT_EQ(modaddr_option(read_loader_options(c.cmdline), c.before), c.after)
        << (c.cmdline ? c.cmdline : "(null)");
}

TEST_F(Loader_option_effects, BogusModaddrPanics)
{
  struct Case { char const *cmdline; char const *shown; };
  Case const cases[] = {
    {"-modaddr 0xffffffffbfffffff", "0xffffffffbfffffff"},
    {"-modaddr 0xffffffffbffff001", "0xffffffffbffff001"},  // would round past the top
    {"-modaddr -1", "0xffffffffffffffff"},
  };
  for (Case const &c : cases) {
    cap.clear();
    Loader_options const o = read_loader_options(c.cmdline);
    EXPECT_TRUE(ends_in_reboot([&] { modaddr_option(o, 0x41100000); })) << c.cmdline;
    EXPECT_EQ(cap.text(), std::string("Bogus '-modaddr ") + c.shown + "' parameter\n\n"
                          + reboot_prompt());
  }
}

TEST_F(Loader_option_effects, VerboseMemsetAnnouncesAndFillsInclusiveRange)
{
  Guest_ram guest(1 << 20);
  memset(guest.ptr(guest.base()), 0x11, guest.size());
  verbose_memset(0x40000010, 0x4000001f, 0xa5);
  EXPECT_EQ(cap.text(), "Presetting memory         40000010 -         4000001f to '0xa5'\n");
  EXPECT_EQ(*guest.ptr(0x4000000f), 0x11);
  for (uint64_t a = 0x40000010; a <= 0x4000001f; ++a)
    ASSERT_EQ(*guest.ptr(a), 0xa5) << std::hex << a;
  EXPECT_EQ(*guest.ptr(0x40000020), 0x11);

  cap.clear();
  verbose_memset(0x40000030, 0x40000030, 0);
  EXPECT_EQ(*guest.ptr(0x40000030), 0);
  EXPECT_EQ(*guest.ptr(0x40000031), 0x11);
}

TEST_F(Loader_option_effects, VerboseMemsetRejectsReversedRange)
{
  EXPECT_TRUE(ends_in_reboot([] { verbose_memset(2, 1, 0); }));
  EXPECT_NE(cap.text().find("Assertion `begin <= end' failed.\nAssertion\n"), std::string::npos)
      << cap.text();
}

TEST_F(Loader_option_effects, PresetFillsTheGapsBetweenUsedRegions)
{
  Guest_ram guest(256 << 20);
  init_regions_list();
  init_ram_list(Region_list::No_limit);
  ram.add(Region(0x40000000, 0x4fffffff, ".ram", Region::Ram));
  regions.add(Region(0x40000000, 0x40ffffff, ".bootstrap", Region::Boot));
  regions.add(Region(0x48000000, 0x48ffffff, "mod", Region::Root));
  memset(guest.ptr(guest.base()), 0x11, guest.size());

  preset_free_ram(ram, regions, 0x5a);
  EXPECT_EQ(cap.text(),
            "Presetting memory         41000000 -         47ffffff to '0x5a'\n"
            "Presetting memory         49000000 -         4fffffff to '0x5a'\n");
  struct Probe { uint64_t addr; uint8_t value; };
  Probe const probes[] = {
    {0x40000000, 0x11}, {0x40ffffff, 0x11}, {0x41000000, 0x5a}, {0x47ffffff, 0x5a},
    {0x48000000, 0x11}, {0x48ffffff, 0x11}, {0x49000000, 0x5a}, {0x4fffffff, 0x5a},
  };
  for (Probe const &p : probes)
    EXPECT_EQ(*guest.ptr(p.addr), p.value) << std::hex << p.addr;
}

// Whatever the loader still relies on when presetting runs is a used
// region (its image with stack and tables, the device-tree copy, the
// loaded binaries and modules), overlapping or not, in one RAM region or
// across two: not one of their bytes may change, every other RAM byte must.
TEST_F(Loader_option_effects, PresetNeverTouchesAUsedByte)
{
  Guest_ram guest(16 << 20);
  init_regions_list();
  init_ram_list(Region_list::No_limit);
  ram.add(Region(0x40000000, 0x407fffff, ".ram", Region::Ram));
  ram.add(Region(0x40900000, 0x40ffffff, ".ram", Region::Ram));
  Region const used[] = {
    {0x40000000, 0x40000fff, ".dtb", Region::Root},
    {0x40010000, 0x4004ffff, ".bootstrap", Region::Boot},
    {0x40020000, 0x40020fff, ".cpu_boot", Region::Root},   // inside the loader
    {0x40040000, 0x4005ffff, ".modinfo", Region::Boot},    // overlaps the loader's end
    {0x40200001, 0x40200001, "one byte", Region::Root},
    {0x40700000, 0x40a00000, "across", Region::Kern},      // spans the RAM hole
    {0x40fff000, 0x40ffffff, ".mbi_rt", Region::Root},     // RAM's last page
    {0x41000000, 0x410fffff, "outside RAM", Region::Root},
  };
  for (Region const &r : used)
    regions.add(r, true);
  memset(guest.ptr(guest.base()), 0x11, guest.size());

  preset_free_ram(ram, regions, 0xa5);

  // What every byte of guest RAM must hold: the fill in free RAM, the old
  // bytes in every used region and outside RAM. Laid out a range at a time
  // and compared at once: a region test a byte, in this unoptimised file,
  // took two seconds.
  std::vector<uint8_t> want(guest.size(), 0x11);
  auto mark = [&](uint64_t b, uint64_t e, uint8_t v) {
    uint64_t const lo = std::max(b, guest.base()), hi = std::min(e, guest.last());
    if (lo <= hi)
      memset(&want[lo - guest.base()], v, hi - lo + 1);
  };
  mark(0x40000000, 0x407fffff, 0xa5);
  mark(0x40900000, 0x40ffffff, 0xa5);
  for (Region const &r : used)
    mark(r.begin(), r.end(), 0x11);
  uint8_t const *got = guest.ptr(guest.base());
  if (memcmp(got, want.data(), want.size()) != 0) {
    size_t at = 0;
    while (got[at] == want[at])
      ++at;
    FAIL() << "byte at " << std::hex << guest.base() + at << " is " << unsigned(got[at])
           << ", not " << unsigned(want[at]);
  }
}

} // namespace
