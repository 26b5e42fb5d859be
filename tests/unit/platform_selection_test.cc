// Platform selection from a registry and the defaults of the platform
// interface.
#include "boot_platform.h"
#include "lib/raw_bytes.h"
#include "kernel_pages/kernel_pages.h"
#include "memory/memory_lists.h"
#include "ARCH-host/machine/host_state.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

// The scope member is built afresh with a null platform for each test, so a platform found
// afterwards was put there by select_platform.
struct Selection : ::testing::Test
{
  Platform_scope scope{nullptr};
};

TEST_F(Selection, NullEntriesAreSkipped)
{
  Test_platform second;
  Boot_platform *const table[] = {nullptr, &second};
  // The table is passed as a half-open range, its end one past the last entry. With the null entry
  // in front, a selection that called probe on it would fail before it reached the second.
  select_platform(table, table + 2);
  EXPECT_EQ(current_platform, &second);
  EXPECT_EQ(second.init_calls, 1u);
}

TEST_F(Selection, FirstPlatformThatProbesTrueWinsInTableOrder)
{
  Test_platform no, first, later;
  no.probe_answer = false;
  Boot_platform *const table[] = {&no, &first, &later};
  select_platform(table, table + 3);
  EXPECT_EQ(current_platform, &first);
  // The refusing platform must not be initialised, and neither must the later one, although it
  // would accept as well: the search ends at the first match.
  EXPECT_EQ(no.init_calls, 0u);
  EXPECT_EQ(first.init_calls, 1u);
  EXPECT_EQ(later.init_calls, 0u);
}

TEST_F(Selection, NoMatchLeavesNoPlatform)
{
  Test_platform no;
  no.probe_answer = false;
  Boot_platform *const table[] = {&no, nullptr};
  select_platform(table, table + 2);
  EXPECT_EQ(current_platform, nullptr);
  // An empty range has no entry to look at and also leaves the pointer null.
  select_platform(table, table);
  EXPECT_EQ(current_platform, nullptr);
  EXPECT_EQ(no.init_calls, 0u);
}

// The platform pointer is set before init runs.
struct Self_checking : Test_platform
{
  Boot_platform *seen = nullptr;
  // Records the global as init finds it. If select_platform assigned the pointer only after init,
  // seen would stay null.
  void init() override { seen = current_platform; }
};

TEST_F(Selection, CurrentPlatformIsSetBeforeInit)
{
  Self_checking p;
  Boot_platform *const table[] = {&p};
  select_platform(table, table + 1);
  EXPECT_EQ(p.seen, &p);
}

// A platform that keeps every default.
struct Minimal : Boot_platform
{
  void init() override {}
  void setup_memory_map() override {}
  Boot_modules *modules() override { return nullptr; }
  bool probe() override { return true; }
  // Throwing leaves the failure path at once, so a test can catch the end of the boot instead of
  // losing the process.
  void reboot() override { throw Reboot_requested{}; }
};

TEST(Platform_defaults, IdentityAndOneNode)
{
  Minimal p;
  EXPECT_EQ(p.to_phys(0x1234), 0x1234u);
  EXPECT_EQ(p.to_virt(0xdeadbeef000), 0xdeadbeef000u);
  EXPECT_EQ(p.num_nodes(), 1u);
  EXPECT_EQ(p.first_node(), 0u);
  EXPECT_EQ(p.current_node(), 0u);
}

TEST(Platform_defaults, KernelReturningEndsInTheFailurePath)
{
  Minimal p;
  Platform_scope scope(&p);
  Console_capture cap;
  Host_state::reset();
  // On the host the entered kernel comes back. Its address is logged in Host_state, and
  // boot_kernel must then end in a reboot instead of returning to its caller.
  EXPECT_TRUE(ends_in_reboot([&] { p.boot_kernel(0x40200000); }));
  EXPECT_EQ(Host_state::entered, std::vector<uint64_t>{0x40200000});
  EXPECT_EQ(cap.text(), reboot_prompt());
}

TEST(Platform_defaults, ImageWithoutCpuBootCode)
{
  Minimal p;
  Platform_scope scope(&p);
  Console_capture cap;
  Host_state::reset();
  init_regions_list();
  EXPECT_EQ(cpu_boot_start(), 0u);
  p.reserve_cpu_boot();
  EXPECT_EQ(regions.count(), 0u);

  zo_kernel_options_t kopt;
  // The 0xee filling tells a written zero from an untouched byte. The eight address bytes must
  // become zero, while the neighbours at offsets -1 and +8 keep 0xee, which pins the width of the
  // store.
  memset(&kopt, 0xee, sizeof(kopt));
  p.setup_kernel_options(&kopt);
  EXPECT_EQ(Bytes::le64(kopt.raw + zo_kernel_options_t::Cpu_spin_addr_off), 0u);
  EXPECT_EQ(kopt.raw[zo_kernel_options_t::Cpu_spin_addr_off - 1], 0xee);
  EXPECT_EQ(kopt.raw[zo_kernel_options_t::Cpu_spin_addr_off + 8], 0xee);
  EXPECT_EQ(Host_state::events, std::vector<Host_state::Event>{Host_state::Event::dmb_ish()});
  EXPECT_EQ(cap.text(), "");
}

} // namespace
