#include "ARCH-arm64/platform_arm.h"
#include "arch.h"
#include "kernel_pages/kernel_pages.h"
#include "kernel_pages/kip_strings.h"
#include "panic.h"

namespace {

// Page offset of each identification register's slot, in the order of
// Arch::Id_reg. The slots at 0x220, 0x290-0x2a0 and 0x2e0 are the
// kernel's and stay as they are.
constexpr uint16_t id_reg_slot[] = {
  0x1f8, 0x200, 0x208,
  0x210, 0x218, 0x228, 0x230,
  0x238, 0x240, 0x248, 0x250,
  0x258, 0x260, 0x268, 0x270, 0x278,
  0x280, 0x288,
  0x2a8, 0x2b0, 0x2b8, 0x2c0,
  0x2c8, 0x2d0, 0x2d8,
  0x2e8, 0x2f0,
};
static_assert(sizeof(id_reg_slot) / sizeof(id_reg_slot[0])
              == static_cast<unsigned>(Arch::Id_reg::Count), "one slot per register");
static_assert(0x2f0 + 8 <= sizeof(zo_kernel_info_t), "slots inside the page");

} // namespace

void Platform_arm::setup_kernel_config(zo_kernel_info_t *kip)
{
  kernel_type = kip_has_feature(kip, "arm:hyp") ? EL_Support::EL2 : EL_Support::EL1;

  for (unsigned i = 0; i < static_cast<unsigned>(Arch::Id_reg::Count); ++i) {
    bool const written = Byte_span(kip->raw).put_le64(
        id_reg_slot[i], Arch::read_id_reg(static_cast<Arch::Id_reg>(i)));
    zo_assert(written);
  }

  // The kernel reads this report; its place is fixed, not the compiler's.
  if (kernel_type == EL_Support::Unknown)
    assert_fail("kernel_type != EL_Support::Unknown", "server/src/ARCH-arm64/platform", 63,
                "virtual void Platform_arm::setup_kernel_config(zo_kernel_info_t*)");

  // CurrentEL bit 3 is set in EL2 and EL3.
  if (kernel_type == EL_Support::EL2 && !(Arch::current_el() & 8))
    panic("Kernel requires EL2 (virtualization) but running in EL1.");
}
