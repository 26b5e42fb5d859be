// ramfb set-up against a simulated fw_cfg device over guest RAM: the
// resolution file, the frame buffer and its configuration record, the VBE
// block and the module-information fields, and every way it gives up.
#include "qemu/ramfb.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "memory/memory_lists.h"
#include "qemu/fw_cfg.h"
#include "ARCH-host/machine/fake_fw_cfg.h"
#include "ARCH-host/machine/guest_ram.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include <string.h>

namespace {

constexpr uint64_t Ram_base = 0x40000000;
// The last address is inclusive, so the size is last - base + 1 = 0x10000000, or 256 MiB.
constexpr uint64_t Ram_last = 0x4fffffff;

// Ties guest RAM, the region lists, the simulated device and a module-information record together,
// so that a test can follow one set-up through all of its results. Tests change the device or the
// RAM list first, then call run, then look at regions, memory, the device's written data and the
// record.
struct Ramfb : ::testing::Test
{
  Test_platform platform;
  Platform_scope scope{&platform};
  Guest_ram mem{Ram_last - Ram_base + 1, Ram_base};
  Fake_fw_cfg device;
  uint16_t config_item = 0;
  uint8_t mbi[48] = {};
  Console_capture cap;

  void SetUp() override
  {
    init_regions_list();
    init_ram_list(Region_list::No_limit);
    ram.add(Region(Ram_base, Ram_last, ".ram", Region::Ram));
    // The first page is taken, which makes Ram_base + 0x1000 the lowest free address. The VBE
    // block is expected there, while the frame buffer comes from the top.
    regions.add(Region(Ram_base, Ram_base + 0xfff, ".bootstrap", Region::Boot));
    config_item = device.add_file("etc/ramfb", std::vector<uint8_t>(28));
    // Free RAM holds whatever was there before; the set-up must clear it.
    memset(mem.ptr(Ram_base + 0x1000), 0xa5, Ram_last - Ram_base + 1 - 0x1000);
    // The flags word starts with one bit set, so the checks can tell that the set-up adds its bit
    // 0x800 and keeps what was there: 0x801 on success, 0x1 otherwise.
    Bytes::put_le64(mbi, 0x1);
  }

  // Initialises the driver again on each call, because tests replace the device or its signature
  // after SetUp.
  bool run()
  {
    fw_cfg_init(device);
    return ramfb_setup(mbi);
  }

  // Gives the first region of that name, or null. Tests that run the set-up repeatedly must empty
  // the list in between, or they would find the region of an earlier run.
  Region const *used(char const *name)
  {
    for (Region const &r : regions)
      if (!strcmp(r.name(), name))
        return &r;
    return nullptr;
  }

  // Frame buffer, configuration record, VBE block and record fields for
  // a picture of w x h in memory of fb_size bytes at fb.
  void expect_set_up(uint32_t w, uint32_t h, uint64_t fb, uint64_t fb_size)
  {
    Region const *f = used(".fb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->begin(), fb);
    EXPECT_EQ(f->size(), fb_size);
    EXPECT_EQ(f->type(), Region::Arch);
    EXPECT_EQ(f->sub_type(), 0u);
    // RAM was filled with 0xa5, so zeros in the first and last byte show that clearing covers the
    // buffer from end to end.
    EXPECT_EQ(*mem.ptr(fb), 0u);
    EXPECT_EQ(*mem.ptr(fb + fb_size - 1), 0u);

    // The configuration record is big-endian, unlike the VBE block and the module information
    // below. Bytes 12 to 15 are not set here and so are expected to be zero.
    std::vector<uint8_t> cfg(28);
    Bytes::put_be64(&cfg[0], fb);
    cfg[8] = 0x34; cfg[9] = 0x32; cfg[10] = 0x52; cfg[11] = 0x58;
    Bytes::put_be32(&cfg[16], w);
    Bytes::put_be32(&cfg[20], h);
    Bytes::put_be32(&cfg[24], w * 4);
    EXPECT_EQ(device.written[config_item], cfg);

    Region const *v = used(".vbe");
    ASSERT_NE(v, nullptr);
    uint64_t const vbe = v->begin();
    EXPECT_EQ(vbe, Ram_base + 0x1000);
    EXPECT_EQ(v->size(), 0x300u);
    EXPECT_EQ(v->type(), Region::Root);
    EXPECT_EQ(v->sub_type(), 6u);

    uint8_t const *b = mem.ptr(vbe);
    uint8_t const *mode = b + 0x200;
    // The size is given in units of 64 KiB: a buffer of 0x400000 bytes reads as 64. The pitch
    // after it is in bytes, 1280 x 4 = 5120 for the default picture.
    EXPECT_EQ(Bytes::le16(b + 0x12), fb_size / 65536);
    EXPECT_EQ(Bytes::le16(mode + 0x10), w * 4);
    EXPECT_EQ(Bytes::le16(mode + 0x12), w);
    EXPECT_EQ(Bytes::le16(mode + 0x14), h);
    EXPECT_EQ(mode[0x19], 32);
    uint8_t const masks[] = {8, 16, 8, 8, 8, 0};
    EXPECT_EQ(std::vector<uint8_t>(mode + 0x1f, mode + 0x25),
              std::vector<uint8_t>(masks, masks + 6));
    EXPECT_EQ(Bytes::le64(mode + 0x28), fb);
    // Bytes no field covers read as zero, not as the old RAM contents.
    EXPECT_EQ(b[0], 0u);
    EXPECT_EQ(mode[0x2ff - 0x200], 0u);

    // The record points to the block itself and to its mode part, which starts 0x200 bytes in.
    EXPECT_EQ(Bytes::le64(mbi + 0x20), vbe);
    EXPECT_EQ(Bytes::le64(mbi + 0x28), vbe + 0x200);
    EXPECT_EQ(Bytes::le64(mbi), 0x801u);
  }
};

TEST_F(Ramfb, DefaultResolutionAtTheTopOfRam)
{
  EXPECT_TRUE(run());
  EXPECT_EQ(cap.text(), "  ramfb: Resolution configured to 1280x720.\n");
  // 1280 x 720 x 4 is 0x384000 bytes, which is rounded up to 0x400000. Taken from the end of RAM
  // at 0x50000000, that puts the buffer at 0x4fc00000.
  expect_set_up(1280, 720, 0x4fc00000, 0x400000);
}

TEST_F(Ramfb, ResolutionFile)
{
  struct Case { std::string text; uint32_t w, h; uint64_t fb, fb_size; std::string warning; };
  // 24 blanks and "1024x768" fill 32 characters and the 9 is the 33rd. Were it read too, the
  // height would be 7689, so the expected 768 shows where reading stops.
  std::string const cut = std::string(24, ' ') + "1024x768" + "9";
  std::vector<Case> cases = {
    {"1024x768", 1024, 768, 0x4fc00000, 0x400000, ""},
    {"800x600\n", 800, 600, 0x4fe00000, 0x200000, ""},
    {cut, 1024, 768, 0x4fc00000, 0x400000, ""},
    {"1024", 1280, 720, 0x4fc00000, 0x400000, ""},
    // The video block holds width, height and pitch (width x 4) in 16 bits.
    {"16383x16", 16383, 16, 0x4fe00000, 0x200000, ""},
    {"16x65535", 16, 65535, 0x4fc00000, 0x400000, ""},
  };
  // Refused, with the resolution as it was read: the default follows.
  struct Refused { char const *text, *read; };
  // The limits are tried just past their edge: a width of 16384 gives a pitch of 65536, one more
  // than 16 bits hold. 65536x16384 needs 2^32 bytes, which would be 0 in 32 bits, and 4294967297
  // is past 32 bits and reads as 0. The first element names its type so that the list's type can
  // be deduced.
  for (Refused const r : {Refused{"x768", "0x768"}, {"1024x0", "1024x0"},
                          {"65536x16384", "65536x16384"}, {"4294967297x1", "0x1"},
                          {"16384x16", "16384x16"}, {"16x65536", "16x65536"},
                          {"70000x16", "70000x16"}})
    cases.push_back({r.text, 1280, 720, 0x4fc00000, 0x400000,
                     std::string("  WARNING: ramfb: Unusable resolution ") + r.read
                       + ", using 1280x720.\n"});
  for (Case const &c : cases) {
    SCOPED_TRACE(c.text);
    // Drops the regions of the previous case; otherwise its frame buffer would still hold the top
    // of RAM and the addresses expected here would not come out. The RAM list stays as SetUp made
    // it.
    init_regions_list();
    regions.add(Region(Ram_base, Ram_base + 0xfff, ".bootstrap", Region::Boot));
    Bytes::put_le64(mbi, 0x1);
    device = Fake_fw_cfg();
    // A new device has no files, so the configuration file is added again and its selector taken
    // anew; the check of the written record looks it up by that number.
    config_item = device.add_file("etc/ramfb", std::vector<uint8_t>(28));
    device.add_file("opt/org.vurk/fb_res", c.text);
    cap.clear();

    EXPECT_TRUE(run());
    EXPECT_EQ(cap.text(), c.warning + "  ramfb: Resolution configured to " +
                              std::to_string(c.w) + "x" + std::to_string(c.h) + ".\n");
    expect_set_up(c.w, c.h, c.fb, c.fb_size);
  }
}

TEST_F(Ramfb, NothingHappensWithoutDeviceOrConfigFile)
{
  // An absent config_size means no such file, which is passed over silently. A file of 27 bytes
  // instead of 28 exists but is refused with a message.
  struct Case { char const *what; std::optional<uint32_t> config_size; bool signature; char const *out; };
  Case const cases[] = {
    {"no fw_cfg device", 28, false, ""},
    {"no ramfb file", std::nullopt, true, ""},
    {"config of the wrong size", 27, true, "  ramfb: Invalid config size.\n"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    // Also discards the 28-byte file that SetUp added, so each case has just the files it asks
    // for.
    device = Fake_fw_cfg();
    if (!c.signature)
      device.items[0] = {'N', 'O', 'N', 'E'};
    if (c.config_size)
      config_item = device.add_file("etc/ramfb", std::vector<uint8_t>(*c.config_size));
    cap.clear();
    unsigned const before = regions.count();

    EXPECT_FALSE(run());
    EXPECT_EQ(cap.text(), c.out);
    EXPECT_EQ(regions.count(), before);
    EXPECT_TRUE(device.written.empty());
    EXPECT_EQ(Bytes::le64(mbi), 0x1u);
    EXPECT_EQ(Bytes::le64(mbi + 0x20), 0u);
  }
}

TEST_F(Ramfb, NoRoomForTheFrameBufferStopsTheBoot)
{
  init_ram_list(Region_list::No_limit);
  // Leaves 3 MiB of RAM, less than the 0x400000 bytes the default picture needs. The resolution is
  // settled before the allocation, so its message still comes first.
  ram.add(Region(Ram_base, Ram_base + 0x2fffff, ".ram", Region::Ram));
  EXPECT_TRUE(ends_in_reboot([&] { run(); }));
  EXPECT_EQ(cap.text(), "  ramfb: Resolution configured to 1280x720.\n"
                        "fatal: could not allocate memory for frame buffer.\n\n" + reboot_prompt());
  EXPECT_EQ(used(".fb"), nullptr);
}

TEST_F(Ramfb, NoRoomForTheVideoBlockLeavesTheRecordUnmarked)
{
  init_ram_list(Region_list::No_limit);
  // RAM is now exactly the 4 MiB that the frame buffer takes, so nothing is left for the 0x300
  // bytes of the VBE block.
  ram.add(Region(0x4fc00000, Ram_last, ".ram", Region::Ram));
  EXPECT_FALSE(run());
  EXPECT_EQ(cap.text(), "  ramfb: Resolution configured to 1280x720.\n"
                        "  ramfb: Unable to reserve region to hold VBE config.\n");
  // By this point the frame buffer is reserved and the device has its 28-byte record, and both
  // stay so. Only the module information remains untouched, so its reader sees neither flag nor
  // addresses.
  ASSERT_NE(used(".fb"), nullptr);
  EXPECT_EQ(used(".fb")->begin(), 0x4fc00000u);
  EXPECT_EQ(device.written[config_item].size(), 28u);
  EXPECT_EQ(used(".vbe"), nullptr);
  EXPECT_EQ(Bytes::le64(mbi), 0x1u);
  EXPECT_EQ(Bytes::le64(mbi + 0x20), 0u);
  EXPECT_EQ(Bytes::le64(mbi + 0x28), 0u);
}

} // namespace
