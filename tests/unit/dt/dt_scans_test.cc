// The whole-tree scans: memory nodes into the RAM list, reserved memory and
// the tree into the used-region list, and the spin-table release address.
#include "dt/dt.h"
#include "memory/memory_lists.h"
#include "lib/raw_bytes.h"
#include "support/dt_blob.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <string.h>
#include <vector>

namespace {

// Runs the device-tree scans on fixture blobs and compares the resulting RAM and used-region
// lists, and the console text, with exact expectations. The fixture installs a test platform,
// captures the console and sets up both lists; a test then loads a blob into a Dt and calls
// setup_memory or record_tree. contents turns a list into Seen values, which gtest can compare and
// print as whole vectors. The lists are shared state, so table-driven tests that fill them must
// empty them between cases. The tree's own range is the blob's address in host memory, so
// expectations for it are computed at run time.
std::string fixture(char const *name) { return std::string(ZO_DT_FIXTURE_DIR "/") + name; }

struct Seen { uint64_t begin, end; std::string name; Region::Type type; };

// Names compare as strings, so two regions match by text even when their name pointers differ.
bool operator==(Seen const &a, Seen const &b)
{
  return a.begin == b.begin && a.end == b.end && a.name == b.name && a.type == b.type;
}

// gtest uses this to print mismatches. The stream goes back to decimal before the type, because
// std::hex would otherwise stay in force.
std::ostream &operator<<(std::ostream &os, Seen const &s)
{
  return os << std::hex << "[" << s.begin << ", " << s.end << "] " << s.name << " type "
            << std::dec << int(s.type);
}

// Keeps the list's own order, so comparisons also check ordering. The checks inside are non-fatal:
// an unexpected sub type or flag fails the test but the copy still completes.
std::vector<Seen> contents(Region_list const &list)
{
  std::vector<Seen> v;
  for (Region const &r : list) {
    EXPECT_EQ(r.sub_type(), 0u);
    EXPECT_FALSE(r.md_flag());
    // Building a std::string from a null pointer is undefined, so a nameless region gets a visible
    // placeholder.
    v.push_back({r.begin(), r.end(), r.name() ? r.name() : "(null)", r.type()});
  }
  return v;
}

struct Dt_scan : ::testing::Test
{
  // Declared before scope, which holds its address: members are built in this order and destroyed
  // in reverse.
  Test_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;
  Dt dt;

  void SetUp() override
  {
    init_regions_list();
    init_ram_list(Region_list::No_limit);
  }

  // Empty lists and no output, for the next case of a table.
  void fresh()
  {
    SetUp();
    cap.clear();
  }

  // A failed ASSERT here returns only from load; the calling test carries on.
  void load(Dt_blob &blob)
  {
    dt.init(blob.data());
    ASSERT_TRUE(dt.have_fdt());
  }
};

TEST_F(Dt_scan, MemoryAndReservedMemory)
{
  Dt_blob blob(fixture("memory.dtb"));
  load(blob);
  dt.setup_memory();

  // Ends are inclusive: 0x40000000 to 0x4fffffff is 256 MiB. memory@a0000000 also has an empty
  // range, reported below, which must not cost the node its good one.
  std::vector<Seen> const want_ram = {
    {0x40000000, 0x4fffffff, ".ram", Region::Ram},
    {0xa0000000, 0xa0000fff, ".ram", Region::Ram},
    {0x100001000, 0x100001fff, ".ram", Region::Ram},
  };
  EXPECT_EQ(contents(ram), want_ram);

  uint64_t const dtb = blob.addr();
  // A node with two ranges gives two regions under the same name.
  std::vector<Seen> want_used = {
    {0x41000000, 0x410fffff, "fw@41000000", Region::Arch},
    {0x43000000, 0x43000fff, "two@43000000", Region::Arch},
    {0x44000000, 0x44000fff, "two@43000000", Region::Arch},
    {dtb, dtb + blob.size() - 1, ".dtb", Region::Root},
  };
  // The blob's address varies from run to run, so its place among the fixed entries is only known
  // after sorting.
  std::sort(want_used.begin(), want_used.end(),
            [](Seen const &a, Seen const &b) { return a.begin < b.begin; });
  EXPECT_EQ(contents(regions), want_used);

  // The whole text is compared, so an extra message fails too. The second range wraps:
  // 0xfffffffffffff000 plus 0x2000 is 0x1000 modulo 2^64.
  EXPECT_EQ(cap.text(),
            "DT: Skipping 'memory@a0000000' range at 0xb0000000 of size 0x0: empty or beyond "
            "the address space.\n"
            "DT: Skipping 'memory@fffffffffffff000' range at 0xfffffffffffff000 of size 0x2000: "
            "empty or beyond the address space.\n"
            "DT: Skipping 'empty@45000000' range at 0x45000000 of size 0x0: empty or beyond "
            "the address space.\n");
}

TEST_F(Dt_scan, WithoutReservedMemoryOnlyRamAndTreeAreRecorded)
{
  Dt_blob blob(fixture("no_cpus.dtb"));
  load(blob);
  dt.setup_memory();
  EXPECT_EQ(contents(ram), (std::vector<Seen>{{0x40000000, 0x47ffffff, ".ram", Region::Ram}}));
  uint64_t const dtb = blob.addr();
  EXPECT_EQ(contents(regions),
            (std::vector<Seen>{{dtb, dtb + blob.size() - 1, ".dtb", Region::Root}}));
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Dt_scan, ReservedRangeOverUsedMemoryStopsTheBoot)
{
  Dt_blob blob(fixture("memory.dtb"));
  load(blob);
  // Lies inside the range of fw@41000000, 0x41000000 to 0x410fffff, and is added first so that the
  // reservation is what collides.
  regions.add(Region(0x41080000, 0x41080fff, "taken", Region::Boot));
  EXPECT_TRUE(ends_in_reboot([&] { dt.setup_memory(); }));
  EXPECT_NE(cap.text().find("overlaps with:"), std::string::npos) << cap.text();
  EXPECT_NE(cap.text().find("region overlap"), std::string::npos);
}

// What the loader cannot translate it cannot keep free: each such reserved
// range is named in a warning. The reservation block's entries are
// reserved memory as the nodes' ranges are.
TEST_F(Dt_scan, ReservationsTakenAndRefused)
{
  struct Case { char const *tree; std::vector<Seen> used; std::string out; };
  // Recorded addresses are translated ones: inside@100000 ends up at 0x41100000 and holder@300000
  // at 0x41300000, both shifted by 0x41000000. Without a usable "ranges" the nodes are refused,
  // while the block's entries need no translation and are still taken.
  Case const cases[] = {
    {"reserved_window.dtb",
     {{0x41100000, 0x41100fff, "inside@100000", Region::Arch},
      {0x41300000, 0x41300fff, "holder@300000", Region::Arch},
      {0x48000000, 0x4800ffff, ".memreserve", Region::Arch},
      {0x7ffff000, 0x7fffffff, ".memreserve", Region::Arch}},
     "  WARNING: DT[across@fff000]: reserved range 0xfff000 of size 0x2000 not taken: "
     "outside every \"ranges\" element of reserved-memory.\n"
     "  WARNING: DT[odd@0]: reserved memory not taken: its \"reg\" cannot be read.\n"},
    {"reserved_no_ranges.dtb",
     {{0x48000000, 0x4800ffff, ".memreserve", Region::Arch}},
     "  WARNING: DT[fw@41000000]: reserved range 0x41000000 of size 0x100000 not taken: "
     "no \"ranges\" in reserved-memory.\n"},
    {"reserved_bad_ranges.dtb", {},
     "DT[reserved-memory]: Unexpected ranges property size.\n"
     "  WARNING: DT[fw@0]: reserved range 0x0 of size 0x1000 not taken: "
     "\"ranges\" of unexpected size in reserved-memory.\n"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.tree);
    fresh();
    Dt_blob blob(fixture(c.tree));
    load(blob);
    dt.setup_memory();
    std::vector<Seen> want = c.used;
    // The tree is expected in use in each case, also when reservations were refused.
    want.push_back({blob.addr(), blob.addr() + blob.size() - 1, ".dtb", Region::Root});
    std::sort(want.begin(), want.end(),
              [](Seen const &a, Seen const &b) { return a.begin < b.begin; });
    EXPECT_EQ(contents(regions), want);
    EXPECT_EQ(cap.text(), c.out);
  }
}

// A reservation block entry over memory already in use stops the boot as
// a reserved-memory node's range does; one that wraps the address space is
// skipped with the elements' message.
TEST_F(Dt_scan, ReservationEntriesMeetTheRangesChecks)
{
  struct Case { uint64_t addr, size; bool stops; char const *out; };
  // The first entry covers 0x40000000 to 0x7fffffff and so hits the region added at 0x41000000.
  // The second wraps past the top of the address space.
  Case const cases[] = {
    {0x40000000, 0x40000000, true, "region overlap"},
    {0xfffffffffffff000, 0x2000, false,
     "DT: Skipping '.memreserve' range at 0xfffffffffffff000 of size 0x2000: empty or beyond "
     "the address space.\n"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.addr);
    fresh();
    Dt_blob blob(fixture("reserved_no_ranges.dtb"));
    // The block's first entry, in place.
    uint8_t *const entry = blob.bytes() + fdt_off_mem_rsvmap(blob.data());
    Bytes::put_be64(entry, c.addr);
    // An entry is two big-endian 64-bit values, address then size, hence the step of 8.
    Bytes::put_be64(entry + 8, c.size);
    // The tree's own fw@41000000 node is refused for lack of "ranges", so only the patched entry
    // can collide with this.
    regions.add(Region(0x41000000, 0x41000fff, "taken", Region::Boot));
    load(blob);
    if (c.stops) {
      EXPECT_TRUE(ends_in_reboot([&] { dt.setup_memory(); }));
      EXPECT_NE(cap.text().find(c.out), std::string::npos) << cap.text();
      // The scan was cut short here, so the checks for a completed one do not apply.
      continue;
    }
    dt.setup_memory();
    EXPECT_NE(cap.text().find(c.out), std::string::npos) << cap.text();
    // A skipped entry must leave no region behind. The name is tested before strcmp because it may
    // be null.
    EXPECT_FALSE(std::any_of(regions.begin(), regions.end(), [](Region const &r) {
      return r.name() && !strcmp(r.name(), ".memreserve");
    }));
  }
}

// Boots whose RAM comes from the command line skip setup_memory, but the
// tree still has to be kept out of the way.
TEST_F(Dt_scan, TreeIsRecordedOnceWhicheverPathRecordsIt)
{
  Dt_blob blob(fixture("no_cpus.dtb"));
  load(blob);
  uint64_t const dtb = blob.addr();
  std::vector<Seen> const want = {{dtb, dtb + blob.size() - 1, ".dtb", Region::Root}};

  // On its own this records the tree and leaves the RAM list empty.
  dt.record_tree();
  EXPECT_EQ(contents(regions), want);
  EXPECT_EQ(contents(ram), std::vector<Seen>{});

  // Both calls meet a tree that is already recorded; the list must still hold one entry, not an
  // overlap or a duplicate.
  dt.setup_memory();
  dt.record_tree();
  EXPECT_EQ(contents(regions), want);

  // Without init there is no tree, so recording must add nothing to the emptied list.
  Dt none;
  init_regions_list();
  none.record_tree();
  EXPECT_EQ(regions.count(), 0u);
}

TEST_F(Dt_scan, CpuReleaseAddress)
{
  struct Case { char const *tree; uint64_t addr; char const *out; };
  char const sorry[] = "Sorry: Target uses core-specific CPU release addresses, but only one "
                       "currently supported.\n";
  // Named strings rather than temporaries, because the table keeps only their c_str pointers.
  std::string const differs = std::string("DT[cpu@2]: ") + sorry;
  std::string const missing = std::string("DT[cpu@1]: ") + sorry;
  // An all-ones address means that no release address was found. When a later core differs or
  // lacks one, the first core's address is still returned, with a message naming the odd core.
  Case const cases[] = {
    {"cpus_spin_equal.dtb", 0x8000fff8, ""},
    {"cpus_spin_third_differs.dtb", 0x8000fff8, differs.c_str()},
    {"cpus_psci_first.dtb", ~0ull, ""},
    {"cpus_psci_after_spin.dtb", 0x8000fff8, ""},
    {"cpus_spin_missing_addr.dtb", 0x8000fff8, missing.c_str()},
    {"no_cpus.dtb", ~0ull, ""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.tree);
    cap.clear();
    Dt_blob blob(fixture(c.tree));
    // A new Dt for each case, so no state from the previous tree can affect the result.
    Dt d;
    d.init(blob.data());
    ASSERT_TRUE(d.have_fdt());
    EXPECT_EQ(d.cpu_release_addr(), c.addr);
    EXPECT_EQ(cap.text(), c.out);
  }
}

} // namespace
