// The module-information record for the root task: allocation, entry
// order, string area, regions, failures.
#include "boot_modules/boot_modules_image_mode.h"
#include "lib/raw_bytes.h"
#include "boot_modules/mbi.h"
#include "memory/memory_lists.h"
#include "support/boot_image_builder.h"
#include "support/elf_builder.h"
#include "support/module_env.h"

#include <string.h>

namespace {

// Builds small boot images in guest RAM, has construct_mbi turn them into the record for the root
// task, and reads the header, entries and strings back from memory. Modules are added to the
// builder first; place() then writes the image and reserves its regions, and only after that is
// construct_mbi called. Fake_fdt plays a module that is not in the image: it reaches the record
// through the internal list and supplies its own address range. Failing calls must end in the
// reboot path, where the captured console text tells which check fired.
struct Fake_fdt : Internal_module
{
  uint64_t addr = 0x48000000;
  void fill_entry(zoutil_zomod_entry &e) override
  {
    e.start = addr;
    e.end = addr + 0x100;
    e.flags = 99;  // the record sets 0 after this
  }
};

struct Mbi : Module_env
{
  Boot_image_builder b;
  Boot_modules_image_mode mods;
  static constexpr unsigned long Mod_addr = Load_addr + 0x2000000;

  // Call this after the last b.module(). reserve() enters the module information and the payloads
  // into regions, which keeps the record's allocation off them.
  void place()
  {
    b.place(Load_addr, Info_addr, Area_addr);
    mods.reserve();
  }
};

TEST_F(Mbi, EntriesBinariesFirstThenModulesThenInternal)
{
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(0x10), "-nokmon")
   .module(Mod_kind::Zeltor, "zeltor", pattern_bytes(0x20))
   .module(Mod_kind::Plain, "between", pattern_bytes(0x30))   // 7 characters: 8 bytes
   .module(Mod_kind::Roottask, "roottask", pattern_bytes(0x40))  // 8 characters: 16 bytes
   .module(Mod_kind::Plain, "a", pattern_bytes(0x50))
   .module(Mod_kind::Plain, "b", pattern_bytes(0x60))
   .module(Mod_kind::Plain, "c", pattern_bytes(0x70));
  place();
  Fake_fdt fdt;
  fdt.cmdline = ".fdt";
  Internal_module_list list;
  list.push_front(&fdt);

  zoutil_zomod_info *mbi = mods.construct_mbi(Mod_addr, list);
  uint64_t const addr = reinterpret_cast<uint64_t>(mbi);
  // The lowest free page of RAM at the time of the call.
  EXPECT_EQ(addr, Load_addr);
  EXPECT_EQ(mbi->mods, addr + 48);
  ASSERT_EQ(mbi->mods_count, 8u);
  EXPECT_EQ(mbi->flags, 0u);
  EXPECT_EQ(mbi->vbe_ctrl_info, 0u);

  struct Want { uint64_t kind; unsigned index; char const *cmdline; };
  // Kinds 1 to 3 lead, then kind 0 in image order. The index is the module's place in the image,
  // so roottask, at index 3, lands in entry 2.
  Want const want[] = {
    {1, 0, "kernel -nokmon"}, {2, 1, "zeltor"}, {3, 3, "roottask"}, {0, 2, "between"},
    {0, 4, "a"}, {0, 5, "b"}, {0, 6, "c"},
  };
  zoutil_zomod_entry const *e = mbi->entries();
  // Strings start behind the 48-byte header and eight 32-byte entries, at addr + 304.
  uint64_t cursor = addr + 48 + 32 * 8;
  for (unsigned i = 0; i < 7; ++i) {
    SCOPED_TRACE(want[i].cmdline);
    Module const m = mods.module(want[i].index);
    EXPECT_EQ(e[i].flags, want[i].kind);
    EXPECT_EQ(e[i].start, m.start);
    EXPECT_GE(e[i].start, Mod_addr);  // after the move
    EXPECT_EQ(e[i].end, m.end);
    EXPECT_EQ(e[i].cmdline, cursor);
    EXPECT_STREQ(reinterpret_cast<char const *>(e[i].cmdline), want[i].cmdline);
    // Each string takes its length plus the NUL, rounded up to 8: "kernel -nokmon" has 14
    // characters, so 15 bytes become 16.
    cursor += (strlen(want[i].cmdline) + 1 + 7) & ~7ull;
  }
  EXPECT_EQ(e[3].cmdline - e[2].cmdline, 16u);  // "roottask"
  EXPECT_EQ(e[4].cmdline - e[3].cmdline, 8u);   // "between"
  EXPECT_EQ(e[7].flags, 0u);
  EXPECT_EQ(e[7].start, fdt.addr);
  EXPECT_EQ(e[7].end, fdt.addr + 0x100);
  EXPECT_EQ(e[7].cmdline, cursor);
  EXPECT_STREQ(reinterpret_cast<char const *>(e[7].cmdline), ".fdt");

  Region const *rec = regions.find(Region(addr, addr));
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->name(), ".mbi_rt");
  EXPECT_EQ(rec->type(), Region::Root);
  EXPECT_EQ(rec->sub_type(), 7u);
  // The region covers a whole page, although entries and strings end after 384 bytes.
  EXPECT_EQ(rec->size(), 0x1000u);
  unsigned module_regions = 0;
  for (Region const *r = regions.begin(); r < regions.end(); ++r)
    if (r->name() == module_region_name) {
      EXPECT_EQ(r->type(), Region::Root);
      EXPECT_EQ(r->sub_type(), 7u);
      ++module_regions;
    }
  // Without this, the loop's checks would pass even if no region matched.
  EXPECT_GT(module_regions, 0u);
}

TEST_F(Mbi, WithoutInternalModulesCountIsTheModuleCount)
{
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(0x10));
  place();
  zoutil_zomod_info *mbi = mods.construct_mbi(Mod_addr, Internal_module_list{});
  EXPECT_EQ(mbi->mods_count, 1u);
}

TEST_F(Mbi, Failures)
{
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(0x10))
   .module(Mod_kind::Plain, "hollow", pattern_bytes(0x10));
  place();

  // Every byte of RAM taken: no room for the record.
  regions.add(Region(guest.base(), guest.last(), "all", Region::Arch), true);
  EXPECT_TRUE(ends_in_reboot([&] { mods.construct_mbi(Mod_addr, Internal_module_list{}); }));
  EXPECT_EQ(cap.text(), "fatal: could not allocate MBI memory: 4096 bytes\n\n" + reboot_prompt());
  // Frees RAM again, so that the next call can fail on the empty module instead.
  regions.remove(regions.find(Region(guest.base(), guest.last())));

  cap.clear();
  // Zeroes the record's size only after place(), so reserve() has already accepted the module and
  // construct_mbi itself must refuse it. The reread() is needed because records are decoded once,
  // when the area is taken in.
  Bytes::put_le32(guest.ptr(Boot_image_area::record(1) + 0x30), 0);
  b.reread();
  EXPECT_TRUE(ends_in_reboot([&] { mods.construct_mbi(Mod_addr, Internal_module_list{}); }));
  EXPECT_EQ(cap.text(), "Module 1 'hollow' empty, modules must not have zero size.\n"
                        + reboot_prompt());
}

TEST_F(Mbi, CountsAreAssertions)
{
  place();
  EXPECT_TRUE(ends_in_reboot([&] { mods.construct_mbi(Mod_addr, Internal_module_list{}); }));
  EXPECT_NE(cap.text().find("Assertion `mod_count >= 1' failed."), std::string::npos);

  // A count that disagrees with the chain would overrun the entry array.
  cap.clear();
  Fake_fdt fdt;
  fdt.cmdline = ".fdt";
  Internal_module_list list;
  list.push_front(&fdt);
  // One module is linked, but the count claims two.
  list.count = 2;
  EXPECT_TRUE(ends_in_reboot([&] { mods.construct_mbi(Mod_addr, list); }));
  EXPECT_NE(cap.text().find("Assertion `chain == list.count' failed."), std::string::npos);
}

} // namespace
