// The loader's fixed limits at and just past their edge: the two region
// lists' slots, the kernel monitor command's field, and the number of
// fw_cfg directory entries the look-up reads from a device that claims
// more than can exist.
#include "ARCH-host/machine/host_state.h"
#include "kernel_pages/kernel_options.h"
#include "memory/memory_lists.h"
#include "qemu/fw_cfg.h"
#include "ARCH-host/machine/fake_fw_cfg.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

struct Limits : ::testing::Test
{
  Test_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;

  void SetUp() override { Host_state::reset(); }
};

TEST_F(Limits, RegionListsHoldTheirSlotsAndStopOnTheNext)
{
  struct Case { Region_list *list; void (*init)(); unsigned slots; Region::Type type; };
  Case const cases[] = {
    {&ram, [] { init_ram_list(Region_list::No_limit); }, Ram_list_slots, Region::Ram},
    {&regions, [] { init_regions_list(); }, Used_list_slots, Region::Boot},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.list->name());
    c.init();
    cap.clear();
    // Pages with a gap between them: nothing merges when the list is
    // optimised on the way to its last slot.
    auto nth = [&](unsigned i) {
      return Region::start_size(0x40000000 + i * 0x2000ull, 0x1000, ".r", c.type);
    };
    for (unsigned i = 0; i < c.slots; ++i)
      c.list->add(nth(i));
    EXPECT_EQ(c.list->count(), c.slots);
    EXPECT_EQ(cap.text(), "");

    Region const extra = nth(c.slots);
    EXPECT_TRUE(ends_in_reboot([&] { c.list->add(extra); }));
    // The line after the first names the list, its capacity and the
    // region that found no slot.
    char want[160];
    snprintf(want, sizeof want,
             "Bootstrap: add_nolimitcheck: Region overflow\n"
             "  List '%s' holds at most %u regions; no slot for [%lx, %lx] .r\n",
             c.list->name(), c.slots, static_cast<unsigned long>(extra.begin()),
             static_cast<unsigned long>(extra.end()));
    EXPECT_EQ(cap.text(), want + reboot_prompt());
    EXPECT_EQ(c.list->count(), c.slots);
  }
}

TEST_F(Limits, KernelMonitorCommandAtAndPastItsField)
{
  // The field holds 128 bytes: 127 characters and the NUL.
  for (size_t len : {126u, 127u, 128u, 129u}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> page(sizeof(zo_kernel_options_t), 0xee);
    std::string cmd;
    for (size_t i = 0; i < len; ++i)
      cmd += static_cast<char>('a' + i % 26);
    transfer_kernel_options(("kernel -kmon_cmd=" + cmd).c_str(),
                            reinterpret_cast<zo_kernel_options_t *>(page.data()));
    size_t const kept = len < 127 ? len : 127;
    uint8_t const *field = page.data() + zo_kernel_options_t::Kmon_cmd_off;
    EXPECT_EQ(std::string(reinterpret_cast<char const *>(field), kept), cmd.substr(0, kept));
    EXPECT_EQ(field[kept], 0);
    // Nothing after the field is touched.
    uint64_t const after = zo_kernel_options_t::Kmon_cmd_off + zo_kernel_options_t::Kmon_cmd_len;
    EXPECT_EQ(page[after], 0xee);
  }
}

TEST_F(Limits, DirectoryWalkReadsNoMoreEntriesThanItemNumbersAllow)
{
  // A device that claims 2^32 - 1 files would keep the walk busy for ever;
  // it reads at most 0x10000 entries. The wanted file is found as the last
  // of those and not beyond them.
  struct Case { uint32_t index; bool found; };
  for (Case const c : {Case{0xffff, true}, Case{0x10000, false}}) {
    SCOPED_TRACE(c.index);
    Fake_fw_cfg device;
    std::vector<uint8_t> dir(4 + 64ull * (c.index + 1), 0);
    Bytes::put_be32(dir.data(), 0xffffffff);
    uint8_t *const e = dir.data() + 4 + 64ull * c.index;
    Bytes::put_be32(e, 28);
    Bytes::put_be16(e + 4, 0x25);
    memcpy(e + 8, "etc/ramfb", 9);
    device.items[Fw_cfg::Item_file_dir] = dir;

    Fw_cfg dev;
    ASSERT_TRUE(dev.init(&device));
    device.transfers.clear();
    uint16_t item = 0;
    uint32_t size = 0;
    EXPECT_EQ(dev.find_file("etc/ramfb", &item, &size), c.found);
    if (c.found) {
      EXPECT_EQ(item, 0x25);
      EXPECT_EQ(size, 28u);
    }
    // The count, then whole blocks of entries up to the wanted one, and not
    // one entry beyond the 0x10000th.
    uint64_t bytes = 0;
    for (auto const &t : device.transfers)
      bytes += t.length;
    EXPECT_EQ(bytes, 4u + 64ull * 0x10000);
  }
}

} // namespace
