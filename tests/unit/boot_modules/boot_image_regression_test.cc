// Damaged boot images the fuzzers found: each case is an area the image
// builder writes, spoiled in one field, that must end in the failure path
// with a message instead of a read of foreign memory.
#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "memory/memory_lists.h"
#include "support/boot_image_builder.h"
#include "support/elf_builder.h"
#include "support/module_env.h"

#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <string>

namespace {

struct Boot_image_regression : Module_env
{
  Boot_image_builder b;
  Boot_modules_image_mode mods;

  uint8_t *field(unsigned index, unsigned off)
  {
    return reinterpret_cast<uint8_t *>(Boot_image_area::record(index) + off);
  }
};

TEST_F(Boot_image_regression, PayloadOutsideTheAreaStopsTheReservation)
{
  // Found as a heap overflow in the module move: the record's payload
  // offset pointed past the end of the area, and the move copied from
  // there. Both a payload that starts past the end and one that only runs
  // past it are refused before anything is recorded or copied.
  // The payload's place is given relative to the area: past its end, in
  // front of it (a data offset that wraps), or inside but too long.
  struct Case { char const *what; int64_t from_area; uint32_t size; };
  Case const cases[] = {
    {"starts past the end", 0x200000, 16},
    {"lies in front of the area", -0x10000, 16},
    {"runs past the end", 0, 0x100000},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    init_regions_list();
    cap.clear();
    b.input.modules.clear();
    b.module(Mod_kind::Kernel, "kernel", pattern_bytes(16))
     .module(Mod_kind::Plain, "data", pattern_bytes(16));
    b.place(Load_addr, Info_addr, Area_addr);
    uint64_t const rec = Boot_image_area::record(1);
    uint64_t const payload = c.from_area ? Area_addr + static_cast<uint64_t>(c.from_area)
                                         : rec + Bytes::le64(field(1, Mod_info::Data_offset_off));
    Bytes::put_le64(field(1, Mod_info::Data_offset_off), payload - rec);
    Bytes::put_le32(field(1, Mod_info::Size_off), c.size);
    b.reread();

    EXPECT_TRUE(ends_in_reboot([&] { mods.reserve(); }));
    EXPECT_NE(cap.text().find("Boot image damaged: "), std::string::npos) << cap.text();
    EXPECT_NE(cap.text().find(" lies outside the module information\n" + reboot_prompt()),
              std::string::npos) << cap.text();
  }
}

TEST_F(Boot_image_regression, AttributeBlockWithoutEndMarkerStopsTheReservation)
{
  // The end marker of the first block turned into an entry marker with
  // 8-byte lengths: the lengths are then read from the next block's magic
  // and run past the area. Later walks would read other data as entries.
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(16), "", {{"nodes", "0"}})
   .module(Mod_kind::Plain, "data", pattern_bytes(16), "", {{"reloc", "1"}});
  b.place(Load_addr, Info_addr, Area_addr);
  uint64_t const block = Boot_image_area::record(0)
                         + Bytes::le64(field(0, Mod_info::Attr_offset_off));
  uint8_t *const end_marker = guest.ptr(block + 4 + 1 + 1 + 1 + 5 + 1);
  ASSERT_EQ(*end_marker, 0);
  *end_marker = 0x8f;

  EXPECT_TRUE(ends_in_reboot([&] { mods.reserve(); }));
  EXPECT_EQ(cap.text(), "Boot image damaged: attribute block of module 0 'kernel' has no end "
                        "marker\n" + reboot_prompt());
  EXPECT_EQ(regions.count(), 0u);
}

} // namespace
