// The firmware's power interface, over the processor layer's call: which
// conduit reaches the firmware, and the restart.
#include "arch.h"

namespace Arch {

namespace {

constexpr uint64_t Psci_system_reset = 0x84000009;

// ID_AA64PFR0_EL1: one field per exception level, 0 when not implemented.
constexpr unsigned Pfr0_el2_shift = 8;
constexpr unsigned Pfr0_el3_shift = 12;

} // namespace

Conduit firmware_conduit()
{
  if (((current_el() >> 2) & 3) >= 2)
    return Conduit::Smc;
  uint64_t const pfr0 = read_id_reg(Id_reg::ID_AA64PFR0_EL1);
  bool const has_el2 = (pfr0 >> Pfr0_el2_shift) & 0xf;
  bool const has_el3 = (pfr0 >> Pfr0_el3_shift) & 0xf;
  // Without either level the firmware is emulated and answers the
  // hypervisor call (QEMU's default virt machine, KVM guests).
  return has_el3 && !has_el2 ? Conduit::Smc : Conduit::Hvc;
}

void system_reset(Conduit conduit)
{
  psci_call(conduit, Psci_system_reset);
}

} // namespace Arch
