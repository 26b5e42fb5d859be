// The loader's read side of the boot-image area: relocating the image-info
// record, module descriptors, attribute blocks, find_module and reserve.
#include "boot_image/attributes.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "memory/memory_lists.h"
#include "support/boot_image_builder.h"
#include "support/elf_builder.h"
#include "support/module_env.h"

#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <string>

namespace {

using Boot_image::Attr;

struct Boot_image_area_test : Module_env
{
  Boot_image_builder b;
  Boot_modules_image_mode mods;

  Boot_image_builder::Placed place() { return b.place(Load_addr, Info_addr, Area_addr); }
  uint8_t *info() { return guest.ptr(Info_addr); }
};

TEST_F(Boot_image_area_test, RelocatesTheRecordAndFindsTheHeader)
{
  b.input.cmdline = "-modaddr 0x1000000";
  b.module(Mod_kind::Kernel, "kernel.elf", pattern_bytes(100), "-nokmon");
  Boot_image_builder::Placed const p = place();

  uint8_t const *r = info();
  EXPECT_EQ(Bytes::le64(r + Image_info::Image_base_off), Load_addr);
  EXPECT_EQ(Bytes::le64(r + Image_info::Area_start_off), Area_addr);
  EXPECT_EQ(Bytes::le64(r + Image_info::Loader_end_off), Area_addr);
  EXPECT_EQ(Bytes::le64(r + Image_info::Optional_addr_off), Area_addr + p.size);
  EXPECT_EQ(reinterpret_cast<uint64_t>(mod_header), p.header);
  EXPECT_STREQ(loader_cmdline(), "-modaddr 0x1000000");
  EXPECT_EQ(mods.num_modules(), 1u);

  // The farthest string is the kernel's payload checksum, last in the area's
  // string run.
  char const *name = mods.module(0).name;
  EXPECT_STREQ(name, "kernel.elf");
  uint64_t const cmd = reinterpret_cast<uint64_t>(name) + strlen(name) + 1;
  EXPECT_STREQ(reinterpret_cast<char const *>(cmd), "kernel.elf -nokmon");
  uint64_t const md5_b = cmd + strlen("kernel.elf -nokmon") + 1 + 33;
  EXPECT_EQ(mod_info_end, md5_b + 33);
}

// Where each of a record's strings ends, as the loader keeps it: the
// farthest NUL of the four strings, the command line's length and the
// name, against what a byte scan of the area finds, whether the strings
// lie one after the other as built or not.
TEST_F(Boot_image_area_test, RecordStringsEndWhereTheirNulIs)
{
  struct Case
  {
    char const *what;
    // Changes the placed record's strings: rec is the record's address,
    // name and cmd those of its name and command line.
    void (*change)(Module_env &env, uint64_t rec, uint64_t name, uint64_t cmd);
  };
  Case const cases[] = {
    {"as built", [](Module_env &, uint64_t, uint64_t, uint64_t) {}},
    {"a NUL inside the name",
     [](Module_env &env, uint64_t, uint64_t name, uint64_t) { env.guest.ptr(name)[3] = 0; }},
    {"a NUL inside the command line",
     [](Module_env &env, uint64_t, uint64_t, uint64_t cmd) { env.guest.ptr(cmd)[5] = 0; }},
    {"the name running on into the command line",
     [](Module_env &env, uint64_t, uint64_t, uint64_t cmd) { env.guest.ptr(cmd)[-1] = '+'; }},
    {"the name behind the command line",
     [](Module_env &env, uint64_t rec, uint64_t, uint64_t cmd) {
       Bytes::put_le64(env.guest.ptr(rec + Mod_info::Name_offset_off), cmd + 4 - rec);
     }},
    {"the first checksum running on into the second",
     [](Module_env &env, uint64_t rec, uint64_t, uint64_t) {
       uint64_t const md5_b = rec + Bytes::le64(env.guest.ptr(rec + Mod_info::Md5_b_offset_off));
       env.guest.ptr(md5_b)[-1] = 'f';
     }},
    // The last checksum is followed by the next record's name.
    {"a NUL inside the last checksum",
     [](Module_env &env, uint64_t rec, uint64_t, uint64_t) {
       uint64_t const md5_b = rec + Bytes::le64(env.guest.ptr(rec + Mod_info::Md5_b_offset_off));
       env.guest.ptr(md5_b)[20] = 0;
     }},
    {"the last checksum running on into the next record's name",
     [](Module_env &env, uint64_t rec, uint64_t, uint64_t) {
       uint64_t const md5_b = rec + Bytes::le64(env.guest.ptr(rec + Mod_info::Md5_b_offset_off));
       env.guest.ptr(md5_b)[Mod_info::Md5_hex_len] = 'g';
     }},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Boot_image_builder fresh;
    fresh.module(Mod_kind::Kernel, "kernel.elf", pattern_bytes(64), "-nokmon");
    fresh.module(Mod_kind::Plain, "data.bin", pattern_bytes(64), "-x");
    fresh.place(Load_addr, Info_addr, Area_addr);
    uint64_t const rec = Boot_image_area::record(0);
    uint64_t const name = reinterpret_cast<uint64_t>(Boot_image_area::name(0));
    uint64_t const cmd = reinterpret_cast<uint64_t>(Boot_image_area::cmdline(0));
    c.change(*this, rec, name, cmd);
    fresh.reread();

    uint64_t info_end = 0;
    for (unsigned i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      uint64_t const r = Boot_image_area::record(i);
      uint64_t begin = ~0ull, end = 0;
      for (size_t off : {Mod_info::Name_offset_off, Mod_info::Cmdline_offset_off,
                         Mod_info::Md5_a_offset_off, Mod_info::Md5_b_offset_off}) {
        uint64_t const at = r + Bytes::le64(guest.ptr(r + off));
        begin = std::min(begin, at);
        end = std::max(end, at + strlen(reinterpret_cast<char const *>(guest.ptr(at))) + 1);
      }
      Boot_image_area::Entry const &e = Boot_image_area::entry(i);
      EXPECT_FALSE(e.strings_error);
      EXPECT_EQ(e.strings_begin, begin);
      EXPECT_EQ(e.strings_end, end);
      char const *const cmdline = Boot_image_area::cmdline(i);
      EXPECT_EQ(Boot_image_area::cmdline_len(i), strlen(cmdline));
      info_end = std::max(info_end, end);
    }
    EXPECT_EQ(mod_info_end, info_end);
  }
}

TEST_F(Boot_image_area_test, RecordAtItsLinkAddressStaysPut)
{
  b.module(Mod_kind::Kernel, "k", pattern_bytes(8));
  Boot_image_builder::Placed const p = b.write(0, Info_addr, Area_addr);
  // Linked at 0 and loaded at 0: delta 0, the link-time values stand.
  init_modules_infos(info(), 0, Area_addr + p.size);
  EXPECT_EQ(Bytes::le64(info() + Image_info::Area_start_off), Area_addr);
  EXPECT_EQ(reinterpret_cast<uint64_t>(mod_header), p.header);
}

TEST_F(Boot_image_area_test, HeaderPassesThroughToPhys)
{
  struct Shifting : Test_platform
  {
    uint64_t to_phys(uint64_t a) override { return a + 0x1000; }
  } shifting;
  Platform_scope s(&shifting);
  b.module(Mod_kind::Kernel, "k", pattern_bytes(8));
  Boot_image_builder::Placed const p = b.write(Load_addr, Info_addr, Area_addr);
  // The area as seen at its physical address, a page above its loader
  // address.
  memmove(guest.ptr(Area_addr + 0x1000), guest.ptr(Area_addr), p.size);
  memset(guest.ptr(Area_addr), 0, 0x1000);
  init_modules_infos(info(), Load_addr, Area_addr + p.size);
  EXPECT_EQ(reinterpret_cast<uint64_t>(mod_header), p.header + 0x1000);
  EXPECT_STREQ(mods.module(0).name, "k");
}

TEST_F(Boot_image_area_test, MissingPostProcessingStopsTheBoot)
{
  struct Case { char const *what; unsigned off; unsigned width; };
  Case const cases[] = {
    {"stamp 0", Image_info::Stamp_off, 4},
    {"loader end 0", Image_info::Loader_end_off, 8},
    {"area start 0", Image_info::Area_start_off, 8},
    {"header offset 0", Image_info::Header_offset_off, 8},
  };
  b.module(Mod_kind::Kernel, "k", pattern_bytes(8));
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    cap.clear();
    b.write(0, Info_addr, Area_addr);
    memset(info() + c.off, 0, c.width);
    EXPECT_TRUE(ends_in_reboot([&] { init_modules_infos(info(), 0, Area_addr + 0x100000); }));
    EXPECT_EQ(cap.text(), "bootstrap ELF file post-processing did not run\n" + reboot_prompt());
  }
}

// The area's bounds limit every later read of the boot image, so they must
// lie inside what was loaded: no end, an end at or below the start, an end
// past the image and a start below it are damage.
TEST_F(Boot_image_area_test, AreaBoundsOutsideTheLoadedImageAreDamage)
{
  struct Case { char const *what; unsigned field; int64_t link_value; std::string text; };
  b.module(Mod_kind::Kernel, "k", pattern_bytes(8));
  uint64_t const start = Area_addr - Load_addr;  // link-time offsets
  uint64_t const size = b.write(Load_addr, Info_addr, Area_addr).size;
  uint64_t const image_end = Area_addr + size;
  auto hex = [](uint64_t v) { char t[24]; snprintf(t, sizeof t, "%lx", static_cast<unsigned long>(v)); return std::string(t); };
  Case const cases[] = {
    {"no end", Image_info::Optional_addr_off, 0,
     "area end 0 not above the area start " + hex(Area_addr)},
    {"end below the start", Image_info::Optional_addr_off, static_cast<int64_t>(start - 8),
     "area end " + hex(Area_addr - 8) + " not above the area start " + hex(Area_addr)},
    {"empty", Image_info::Optional_addr_off, static_cast<int64_t>(start),
     "area end " + hex(Area_addr) + " not above the area start " + hex(Area_addr)},
    {"end past the image", Image_info::Optional_addr_off, static_cast<int64_t>(start + size + 1),
     "area end " + hex(image_end + 1) + " past the loaded image's end " + hex(image_end)},
    {"start below the image", Image_info::Area_start_off, -0x1000,
     "area start " + hex(Load_addr - 0x1000) + " below the loaded image's start " + hex(Load_addr)},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    cap.clear();
    b.write(Load_addr, Info_addr, Area_addr);
    Bytes::put_le64(info() + c.field, static_cast<uint64_t>(c.link_value));
    EXPECT_TRUE(ends_in_reboot([&] { init_modules_infos(info(), Load_addr, image_end); }));
    EXPECT_EQ(cap.text(), "Boot image damaged: " + c.text + "\n" + reboot_prompt());
  }
  // The area may end exactly where the image does.
  b.write(Load_addr, Info_addr, Area_addr);
  init_modules_infos(info(), Load_addr, image_end);
  EXPECT_STREQ(mods.module(0).name, "k");
}

TEST_F(Boot_image_area_test, UnalignedHeaderIsAnAssertion)
{
  b.module(Mod_kind::Kernel, "k", pattern_bytes(8));
  Boot_image_builder::Placed const p = b.write(Load_addr, Info_addr, Area_addr);
  uint64_t const off = Bytes::le64(info() + Image_info::Header_offset_off);
  Bytes::put_le64(info() + Image_info::Header_offset_off, off + 4);
  EXPECT_TRUE(ends_in_reboot([&] { init_modules_infos(info(), Load_addr, Area_addr + p.size); }));
  EXPECT_NE(cap.text().find("Assertion `(reinterpret_cast<unsigned long>(mod_header) & 7ul) == 0' "
                            "failed."), std::string::npos);
  EXPECT_NE(cap.text().find("init_modules_infos"), std::string::npos);
}

TEST_F(Boot_image_area_test, ModuleDescriptors)
{
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(0x14e))
   .module(Mod_kind::Plain, "cfg", pattern_bytes(5), "a b", {{"nodes", "1"}});
  Boot_image_builder::Placed const p = place();

  Module const k = mods.module(0);
  EXPECT_EQ(k.start, p.payloads[0]);
  EXPECT_EQ(k.end, p.payloads[0] + 0x14e);
  EXPECT_STREQ(k.name, "kernel");
  EXPECT_EQ(k.attrs.data(), nullptr);

  Module const c = mods.module(1);
  EXPECT_EQ(c.start, p.payloads[1]);
  EXPECT_EQ(c.start % 4096, 0u);
  ASSERT_NE(c.attrs.data(), nullptr);
  EXPECT_EQ(c.attrs.data()[0] & 0x80, 0x80);  // the first entry, just after "ATTR"
  EXPECT_EQ(memcmp(c.attrs.data() - 4, "ATTR", 4), 0);
  EXPECT_EQ(memcmp(reinterpret_cast<void const *>(c.start), pattern_bytes(5).data(), 5), 0);
}

TEST_F(Boot_image_area_test, NegativeDataOffsetPointsBelowTheRecord)
{
  b.module(Mod_kind::Kernel, "k", pattern_bytes(8));
  place();
  uint64_t const rec = Boot_image_area::record(0);
  Bytes::put_le64(reinterpret_cast<uint8_t *>(rec + Mod_info::Data_offset_off), 0 - 0x2000ull);
  b.reread();
  EXPECT_EQ(mods.module(0).start, rec - 0x2000);
}

TEST(Attribute_reader, WidthsAndUnalignedLengths)
{
  // Every pairing of width codes, packed back to back so the wider length
  // fields start at odd offsets.
  std::vector<Attr> attrs;
  for (uint8_t kw = 0; kw < 4; ++kw)
    for (uint8_t vw = 0; vw < 4; ++vw)
      attrs.push_back({"k" + std::to_string(kw) + std::to_string(vw),
                       std::string(kw + vw, 'v'), kw, vw});
  attrs.push_back({"empty", "", 3, 3});
  std::vector<uint8_t> const block = Boot_image::encode_attrs(attrs);
  Byte_view const v(block.data(), block.size());
  ASSERT_TRUE(Attributes::has_magic(v));

  Attributes::Reader r(v.from(4));
  Attributes::Entry e;
  for (Attr const &a : attrs) {
    ASSERT_TRUE(r.next(e)) << a.key;
    EXPECT_EQ(std::string(reinterpret_cast<char const *>(e.key.data()), e.key.size()), a.key);
    EXPECT_EQ(std::string(reinterpret_cast<char const *>(e.value.data()), e.value.size()), a.value);
  }
  EXPECT_FALSE(r.next(e));
  EXPECT_FALSE(r.error());
  EXPECT_EQ(4 + r.offset() + 1, block.size());

  ASSERT_TRUE(Attributes::find(v.from(4), "k32", e));
  EXPECT_EQ(e.value.size(), 5u);
  EXPECT_FALSE(Attributes::find(v.from(4), "k3", e));  // keys compare whole
}

TEST(Attribute_reader, EndsAtClearMarkerAndAtTruncation)
{
  uint8_t const no_entries[] = {'A', 'T', 'T', 'R', 0x7f, 0x81};
  Attributes::Entry e;
  Attributes::Reader empty(Byte_view(no_entries + 4, 2));
  EXPECT_FALSE(empty.next(e));
  EXPECT_FALSE(empty.error());

  // A value length of 200 bytes that the block does not hold.
  uint8_t const truncated[] = {0x80, 1, 200, 'k', 'v'};
  Attributes::Reader t(Byte_view(truncated, sizeof(truncated)));
  EXPECT_FALSE(t.next(e));
  EXPECT_EQ(t.error().what, Attributes::truncated_entry);
  EXPECT_EQ(t.error().offset, 0u);

  uint8_t const not_attr[] = {'A', 'T', 'T', 'X'};
  EXPECT_FALSE(Attributes::has_magic(Byte_view(not_attr, 4)));
  EXPECT_FALSE(Attributes::has_magic(Byte_view(not_attr, 3)));
}

TEST_F(Boot_image_area_test, FindModuleTakesTheFirstSelectedOfAKind)
{
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(8))
   .module(Mod_kind::Zeltor, "zeltor0", pattern_bytes(8), "", {{"nodes", "0"}})
   .module(Mod_kind::Zeltor, "zeltor1", pattern_bytes(8), "", {{"nodes", "1-3"}})
   .module(Mod_kind::Roottask, "rt-any", pattern_bytes(8))
   .module(Mod_kind::Roottask, "rt-late", pattern_bytes(8));
  place();
  EXPECT_EQ(mods.find_module(Mod_kind::Kernel, 0), 0);
  EXPECT_EQ(mods.find_module(Mod_kind::Zeltor, 0), 1);
  EXPECT_EQ(mods.find_module(Mod_kind::Zeltor, 2), 2);
  EXPECT_EQ(mods.find_module(Mod_kind::Zeltor, 4), -1);
  EXPECT_EQ(mods.find_module(Mod_kind::Roottask, 7), 3);
  EXPECT_EQ(mods.find_module(Mod_kind::Plain, 0), -1);
}

TEST_F(Boot_image_area_test, ReserveRecordsModinfoAndEveryPayload)
{
  // A long attribute value puts the end of the last block on a later page
  // than the last string.
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(0x2100))
   .module(Mod_kind::Plain, "data", pattern_bytes(3), "", {{"blob", std::string(5000, 'x')}});
  Boot_image_builder::Placed const p = place();
  mods.reserve();

  ASSERT_EQ(regions.count(), 3u);
  Region const &info = regions.begin()[0];
  EXPECT_STREQ(info.name(), ".modinfo");
  EXPECT_EQ(info.type(), Region::Boot);
  EXPECT_EQ(info.begin(), p.header);
  EXPECT_LT(mod_info_end, Area_addr + 0x1000);
  EXPECT_EQ(info.end(), Area_addr + 0x2000 - 1);  // the block ends on the second page

  for (unsigned i = 0; i < 2; ++i) {
    Region const &r = regions.begin()[1 + i];
    EXPECT_EQ(r.name(), module_region_name);
    EXPECT_EQ(r.type(), Region::Boot);
    EXPECT_EQ(r.sub_type(), i);
    EXPECT_EQ(r.begin(), p.payloads[i]);
  }
  EXPECT_EQ(regions.begin()[1].end(), p.payloads[0] + 0x2100 - 1);
}

TEST_F(Boot_image_area_test, ReserveRefusesAnEmptyModule)
{
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(8))
   .module(Mod_kind::Plain, "hollow", pattern_bytes(8));
  place();
  Bytes::put_le32(reinterpret_cast<uint8_t *>(Boot_image_area::record(1) + Mod_info::Size_off), 0);
  b.reread();
  EXPECT_TRUE(ends_in_reboot([&] { mods.reserve(); }));
  EXPECT_EQ(cap.text(), "Module 1 'hollow' empty, modules must not have zero size.\n"
                        + reboot_prompt());
}

TEST_F(Boot_image_area_test, OffsetsOutsideTheAreaStopTheBoot)
{
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(8));
  Boot_image_builder::Placed const p = place();
  Bytes::put_le64(reinterpret_cast<uint8_t *>(Boot_image_area::record(0) + Mod_info::Name_offset_off),
                  p.size);
  // The records are read once, when the loader takes the area in.
  EXPECT_TRUE(ends_in_reboot([&] { b.reread(); }));
  EXPECT_NE(cap.text().find("Boot image damaged"), std::string::npos);
}

TEST_F(Boot_image_area_test, RecordsPastTheDecodedTableAnswerAsTheOthers)
{
  // More records than the table holds: the ones past it are read from the
  // area on every query and must answer as the decoded ones do, moves
  // included.
  unsigned const max = Boot_image_area::Decoded_max;
  unsigned const n = max + 3;
  for (unsigned i = 0; i < n; ++i)
    b.module(i == 0 ? Mod_kind::Kernel : Mod_kind::Plain, "m" + std::to_string(i),
             pattern_bytes(8 + i), "arg");
  Boot_image_builder::Placed const p = place();
  EXPECT_EQ(Boot_image_area::decoded_records(), max);
  for (unsigned i : {0u, max - 1, max, n - 1}) {
    SCOPED_TRACE(i);
    std::string const name = "m" + std::to_string(i);
    Module const m = mods.module(i);
    EXPECT_EQ(m.start, p.payloads[i]);
    EXPECT_EQ(m.end, p.payloads[i] + 8 + i);
    EXPECT_STREQ(m.name, name.c_str());
    EXPECT_EQ(m.attrs.data(), nullptr);
    EXPECT_STREQ(Boot_image_area::cmdline(i), (name + " arg").c_str());
    EXPECT_EQ(Boot_image_area::kind(i), i == 0 ? Mod_kind::Kernel : Mod_kind::Plain);

    uint64_t const to = p.payloads[i] + 0x10;
    Boot_image_area::set_data_start(i, to);
    EXPECT_EQ(mods.module(i).start, to);
  }
  // The moves went to the records too.
  b.reread();
  for (unsigned i : {0u, max - 1, max, n - 1})
    EXPECT_EQ(mods.module(i).start, p.payloads[i] + 0x10) << i;
}

TEST_F(Boot_image_area_test, ARecordLeavingTheAreaIsReadWhereItIsUsed)
{
  // Module 1's attribute offset points past the area: its record is
  // decoded with the others and keeps the error; the others still answer,
  // and reading module 1 ends the boot at the offset's target.
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(8))
   .module(Mod_kind::Plain, "far", pattern_bytes(8))
   .module(Mod_kind::Plain, "last", pattern_bytes(8), "", {{"nodes", "0"}});
  Boot_image_builder::Placed const p = place();
  uint64_t const rec = Boot_image_area::record(1);
  uint64_t const far = p.area + p.size + 0x40;
  Bytes::put_le64(guest.ptr(rec + Mod_info::Attr_offset_off), far - rec);
  b.reread();
  EXPECT_EQ(Boot_image_area::decoded_records(), 3u);

  Module const last = mods.module(2);
  EXPECT_EQ(last.start, p.payloads[2]);
  EXPECT_STREQ(last.name, "last");
  ASSERT_NE(last.attrs.data(), nullptr);
  EXPECT_EQ(memcmp(last.attrs.data() - 4, "ATTR", 4), 0);
  EXPECT_STREQ(mods.module(0).name, "kernel");

  EXPECT_TRUE(ends_in_reboot([&] { mods.module(1); }));
  char want[80];
  snprintf(want, sizeof(want), "Boot image damaged: %lx lies outside the module information\n",
           static_cast<unsigned long>(far));
  EXPECT_EQ(cap.text(), want + reboot_prompt());
}

TEST_F(Boot_image_area_test, ModinfoReachesDownToAStringBelowTheHeader)
{
  // A name that points in front of the header (at the image's own
  // attribute block, whose first bytes read "ATTR"): the module
  // information region must hold it, or a moved module could land on the
  // name the loader goes on handing out.
  b.module(Mod_kind::Kernel, "kernel", pattern_bytes(8));
  Boot_image_builder::Placed const p = place();
  ASSERT_LT(p.area, p.header);
  ASSERT_EQ(memcmp(guest.ptr(p.area), "ATTR\0", 5), 0);
  uint64_t const rec = Boot_image_area::record(0);
  Bytes::put_le64(guest.ptr(rec + Mod_info::Name_offset_off), p.area - rec);
  b.reread();
  EXPECT_STREQ(mods.module(0).name, "ATTR");
  mods.reserve();
  ASSERT_GE(regions.count(), 1u);
  EXPECT_STREQ(regions.begin()[0].name(), ".modinfo");
  EXPECT_EQ(regions.begin()[0].begin(), p.area);
}

} // namespace
