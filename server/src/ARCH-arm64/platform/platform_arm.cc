#include "ARCH-arm64/platform/platform_arm.h"
#include "arch.h"
#include "kernel_pages/kernel_pages.h"
#include "kernel_pages/kip_strings.h"
#include "panic.h"

namespace {

namespace zb = zo_boot;

// Where each identification register goes in the info page: its cpu_id[]
// slot, in the order of Arch::Id_reg. The slots the header leaves out are
// the kernel's and stay as they are.
constexpr uint16_t slot(zb::zo_cpu_id_slot s)
{
  return static_cast<uint16_t>(zo_kernel_info_t::Cpu_id_off + sizeof(uint64_t) * s);
}

constexpr uint16_t id_reg_slot[] = {
  slot(zb::ZO_CPU_MIDR), slot(zb::ZO_CPU_MPIDR), slot(zb::ZO_CPU_REVIDR),
  slot(zb::ZO_CPU_ID_PFR0), slot(zb::ZO_CPU_ID_PFR1), slot(zb::ZO_CPU_ID_DFR0),
  slot(zb::ZO_CPU_ID_AFR0),
  slot(zb::ZO_CPU_ID_MMFR0), slot(zb::ZO_CPU_ID_MMFR1), slot(zb::ZO_CPU_ID_MMFR2),
  slot(zb::ZO_CPU_ID_MMFR3),
  slot(zb::ZO_CPU_ID_ISAR0), slot(zb::ZO_CPU_ID_ISAR1), slot(zb::ZO_CPU_ID_ISAR2),
  slot(zb::ZO_CPU_ID_ISAR3), slot(zb::ZO_CPU_ID_ISAR4), slot(zb::ZO_CPU_ID_ISAR5),
  slot(zb::ZO_CPU_ID_ISAR6),
  slot(zb::ZO_CPU_ID_AA64DFR0), slot(zb::ZO_CPU_ID_AA64DFR1), slot(zb::ZO_CPU_ID_AA64ISAR0),
  slot(zb::ZO_CPU_ID_AA64ISAR1), slot(zb::ZO_CPU_ID_AA64ISAR2),
  slot(zb::ZO_CPU_ID_AA64MMFR0), slot(zb::ZO_CPU_ID_AA64MMFR1),
  slot(zb::ZO_CPU_ID_AA64PFR0), slot(zb::ZO_CPU_ID_AA64PFR1),
};
static_assert(sizeof(id_reg_slot) / sizeof(id_reg_slot[0]) == Arch::Id_reg_count,
              "one slot per register");

} // namespace

void Platform_arm::setup_kernel_config(zo_kernel_info_t *kip)
{
  kernel_type = kip_has_feature(kip, ZO_FEATURE_EL2) ? EL_Support::EL2 : EL_Support::EL1;

  uint64_t regs[Arch::Id_reg_count];
  Arch::read_id_regs(regs);
  // Unrolled, each slot is a constant inside the page: no check is left to
  // run.
#pragma GCC unroll 32
  for (unsigned i = 0; i < Arch::Id_reg_count; ++i) {
    bool const written = Byte_span(kip->raw).put_le64(id_reg_slot[i], regs[i]);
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
