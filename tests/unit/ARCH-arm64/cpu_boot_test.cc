// The secondary-CPU defaults of every platform, for an image that carries
// CPU boot code: this executable defines the section's three link-time
// addresses itself (the loader for the QEMU board has none, see the host
// boots in startup_test).
#include "ARCH-host/machine/host_state.h"
#include "lib/raw_bytes.h"
#include "boot_platform.h"
#include "kernel_pages/kernel_pages.h"
#include "memory/memory_lists.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <vector>

asm(".pushsection .data\n"
    ".balign 64\n"
    ".globl _cpu_boot_start\n_cpu_boot_start:\n.skip 0x40\n"
    ".globl _cpu_boot_spin\n_cpu_boot_spin:\n.skip 0x40\n"
    ".globl _cpu_boot_end\n_cpu_boot_end:\n"
    ".popsection\n");

extern "C" char _cpu_boot_start[], _cpu_boot_spin[], _cpu_boot_end[];

namespace {

uint64_t addr(char *p) { return reinterpret_cast<uint64_t>(p); }

TEST(Cpu_boot, SectionIsRecordedAsUsedRootRegion)
{
  Test_platform platform;
  Platform_scope scope(&platform);
  Console_capture cap;
  init_regions_list();
  // The loader's image, which holds the section, is recorded first.
  regions.add(Region(addr(_cpu_boot_start) - 0x1000, addr(_cpu_boot_end) + 0x1000, ".bootstrap",
                     Region::Boot));

  platform.reserve_cpu_boot();

  ASSERT_EQ(regions.count(), 2u);
  Region const *r = nullptr;
  for (Region const &x : regions)
    if (x.type() == Region::Root)
      r = &x;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->begin(), addr(_cpu_boot_start));
  EXPECT_EQ(r->end(), addr(_cpu_boot_end) - 1);
  EXPECT_STREQ(r->name(), ".cpu_boot");
  EXPECT_EQ(r->sub_type(), 0);
  EXPECT_EQ(cap.text(), "");
}

TEST(Cpu_boot, SpinLocationGoesToTheUnalignedOptionsField)
{
  Test_platform platform;
  Host_state::reset();
  std::vector<uint8_t> page(sizeof(zo_kernel_options_t), 0xee);
  auto *kopt = reinterpret_cast<zo_kernel_options_t *>(page.data());

  // The barrier comes first: the field still holds what was there.
  std::vector<uint64_t> field_at_barrier;
  Host_state::on_event = [&](Host_state::Event const &) {
    field_at_barrier.push_back(Bytes::le64(page.data() + 0x2c));
  };
  platform.setup_kernel_options(kopt);

  EXPECT_EQ(Bytes::le64(page.data() + 0x2c), addr(_cpu_boot_spin));
  EXPECT_EQ(page[0x2b], 0xee);
  EXPECT_EQ(page[0x34], 0xee);
  EXPECT_EQ(Host_state::events, std::vector<Host_state::Event>{Host_state::Event::dmb_ish()});
  EXPECT_EQ(field_at_barrier, std::vector<uint64_t>{0xeeeeeeeeeeeeeeeeull});
}

} // namespace
