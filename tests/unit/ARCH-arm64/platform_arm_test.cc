// The Arm64 share of the kernel info page: kernel level from the feature
// strings, CPU identification, and the EL2 check.
#include "ARCH-host/machine/host_state.h"
#include "lib/raw_bytes.h"
#include "kernel_pages/kip_strings.h"
#include "support/arm_platform.h"
#include "support/kip_page.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Builds a kernel info page in a heap buffer, runs the platform's setup_kernel_config on it and
// reads the outcome back from kernel_type, the register slots in the page or the captured console
// text. The simulated CPU lives in the static Host_state, which tests share, so SetUp resets it
// before each one. The members depend on their order: scope takes the address of platform, so
// platform has to be constructed first and destroyed last. The last two tests call the string
// helpers directly, without a kernel level.
struct Platform_arm_kip : ::testing::Test
{
  Bare_arm_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;
  Heap_page page;

  void SetUp() override { Host_state::reset(); }

  void with_strings(std::vector<std::string> strings)
  {
    Kip_layout layout;
    layout.strings = std::move(strings);
    write_kip(page.bytes(), layout);
  }
};

TEST_F(Platform_arm_kip, KernelLevelComesFromExactFeatureString)
{
  struct Case { std::vector<std::string> strings; EL_Support type; };
  Case const cases[] = {
    {{"Tolvex"}, EL_Support::EL1},
    {{"arm:hyp"}, EL_Support::EL1},                       // the version string is no feature
    {{"Tolvex", "arm:hyp"}, EL_Support::EL2},
    {{"Tolvex", "x", "arm,smmu-v3", "arm:hyp"}, EL_Support::EL2},
    {{"Tolvex", "arm:hyp2"}, EL_Support::EL1},
    {{"Tolvex", "arm:hy"}, EL_Support::EL1},
    {{"Tolvex", "", "arm:hyp"}, EL_Support::EL1},         // after the end of the list
  };
  // The value has the layout of the CurrentEL register, with the level in bits 3:2, so 2 << 2 = 8
  // means EL2. At EL1 the arm:hyp cases would end in a reboot instead of returning.
  Host_state::current_el = 2u << 2;
  for (Case const &c : cases) {
    with_strings(c.strings);
    // Without this reset a level left by the previous case could pass for the result of this one.
    platform.kernel_type = EL_Support::Unknown;
    platform.setup_kernel_config(page.kip());
    EXPECT_EQ(platform.kernel_type, c.type) << c.strings.back();
  }
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Platform_arm_kip, EachCallDecidesFromItsOwnPage)
{
  Host_state::current_el = 2u << 2;
  with_strings({"v", "arm:hyp"});
  platform.setup_kernel_config(page.kip());
  EXPECT_EQ(platform.kernel_type, EL_Support::EL2);
  // kernel_type still holds EL2 here and is deliberately not reset: the second call has to write
  // EL1 itself, not just leave the field alone when it finds no feature.
  with_strings({"v"});
  platform.setup_kernel_config(page.kip());
  EXPECT_EQ(platform.kernel_type, EL_Support::EL1);
}

TEST_F(Platform_arm_kip, IdentificationRegistersGoToTheirSlots)
{
  struct Slot { unsigned off; Arch::Id_reg reg; };
  using R = Arch::Id_reg;
  Slot const slots[] = {
    {0x1f8, R::MIDR_EL1}, {0x200, R::MPIDR_EL1}, {0x208, R::REVIDR_EL1},
    {0x210, R::ID_PFR0_EL1}, {0x218, R::ID_PFR1_EL1}, {0x228, R::ID_DFR0_EL1},
    {0x230, R::ID_AFR0_EL1}, {0x238, R::ID_MMFR0_EL1}, {0x240, R::ID_MMFR1_EL1},
    {0x248, R::ID_MMFR2_EL1}, {0x250, R::ID_MMFR3_EL1}, {0x258, R::ID_ISAR0_EL1},
    {0x260, R::ID_ISAR1_EL1}, {0x268, R::ID_ISAR2_EL1}, {0x270, R::ID_ISAR3_EL1},
    {0x278, R::ID_ISAR4_EL1}, {0x280, R::ID_ISAR5_EL1}, {0x288, R::ID_ISAR6_EL1},
    {0x2a8, R::ID_AA64DFR0_EL1}, {0x2b0, R::ID_AA64DFR1_EL1}, {0x2b8, R::ID_AA64ISAR0_EL1},
    {0x2c0, R::ID_AA64ISAR1_EL1}, {0x2c8, R::ID_AA64ISAR2_EL1}, {0x2d0, R::ID_AA64MMFR0_EL1},
    {0x2d8, R::ID_AA64MMFR1_EL1}, {0x2e8, R::ID_AA64PFR0_EL1}, {0x2f0, R::ID_AA64PFR1_EL1},
  };
  // Each register gets a value that differs in both 32-bit halves, so a swapped slot or a
  // truncated store shows up. Register 0 reads 0xa5a5000100001000, register 1 reads
  // 0xa5a5000200001001.
  for (unsigned i = 0; i < static_cast<unsigned>(R::Count); ++i)
    Host_state::id_regs[i] = 0xa5a5000000000000ull | (uint64_t{i + 1} << 32) | (0x1000u + i);
  with_strings({"v"});
  // Has to follow with_strings, which writes to the page. The pattern covers 0x100 bytes, or 32
  // slots of 8 bytes: the 27 listed above and the five gaps checked at the end.
  memset(page.bytes() + 0x1f8, 0xcc, 0x2f8 - 0x1f8);

  platform.setup_kernel_config(page.kip());

  for (Slot const &s : slots)
    EXPECT_EQ(Bytes::le64(page.bytes() + s.off), Host_state::id_regs[static_cast<unsigned>(s.reg)])
        << std::hex << s.off;
  for (unsigned off : {0x220u, 0x290u, 0x298u, 0x2a0u, 0x2e0u})
    EXPECT_EQ(Bytes::le64(page.bytes() + off), 0xccccccccccccccccull) << std::hex << off;
}

TEST_F(Platform_arm_kip, El2KernelNeedsEl2OrAbove)
{
  struct Case { std::vector<std::string> strings; unsigned el; bool stops; };
  // The level is a lower bound, so EL3 passes too, and a kernel without the feature string starts
  // even at EL1.
  Case const cases[] = {
    {{"v", "arm:hyp"}, 1, true},
    {{"v", "arm:hyp"}, 2, false},
    {{"v", "arm:hyp"}, 3, false},
    {{"v"}, 1, false},
    {{"v"}, 2, false},
  };
  for (Case const &c : cases) {
    // Console text would otherwise carry over from a case that stopped into the next comparison.
    cap.clear();
    with_strings(c.strings);
    Host_state::current_el = c.el << 2;
    bool const stopped = ends_in_reboot([&] { platform.setup_kernel_config(page.kip()); });
    EXPECT_EQ(stopped, c.stops) << c.el;
    EXPECT_EQ(cap.text(), c.stops ? "Kernel requires EL2 (virtualization) but running in EL1.\n"
                                        + reboot_prompt()
                                  : "") << c.el;
  }
}

TEST_F(Platform_arm_kip, FeatureWalkStopsAtThePageEnd)
{
  Kip_layout layout;
  layout.strings_offset = 0xff;  // area in the page's last 16 bytes
  layout.strings = {"v"};
  write_kip(page.bytes(), layout);
  // The "v" and its NUL take 0xff0 and 0xff1. The 14 bytes copied here, 8 for "arm:hyp" with its
  // NUL and 6 for "arm:hy", end exactly at 0x1000.
  memcpy(page.bytes() + 0xff2, "arm:hyp\0arm:hy", 14);  // last string without its NUL
  EXPECT_TRUE(kip_has_feature(page.kip(), "arm:hyp"));
  // The bytes match up to the page end, but a string without its NUL does not count as a feature.
  EXPECT_FALSE(kip_has_feature(page.kip(), "arm:hy"));
  EXPECT_FALSE(kip_has_feature(page.kip(), "arm,smmu-v3"));
}

TEST(Kip_strings, CopyTakesAreaOffsetAndTerminator)
{
  Heap_page from, to;
  Kip_layout layout;
  layout.strings_offset = 0x31;
  layout.strings = {"Tolvex", "arm:hyp", "utest_opts=ab"};
  write_kip(from.bytes(), layout);
  memset(to.bytes(), 0xee, 4096);

  copy_kip_strings(from.kip(), to.kip());

  EXPECT_EQ(to.bytes()[zo_kernel_info_t::Strings_offset_off], 0x31);
  EXPECT_EQ(read_kip_strings(to.bytes()), layout.strings);
  // The offset field counts in units of 16 bytes, so 0x31 puts the area at 0x310. The size adds up
  // the three strings with their NULs and the empty string that ends the list: 30 bytes.
  size_t const area = 0x310, size = 7 + 8 + 14 + 1;
  EXPECT_EQ(memcmp(to.bytes() + area, from.bytes() + area, size), 0);
  // The 0xee fill must survive on both sides of the area, which shows that the copy stops right
  // after the terminator.
  EXPECT_EQ(to.bytes()[area + size], 0xee);
  EXPECT_EQ(to.bytes()[area - 1], 0xee);
}

} // namespace
