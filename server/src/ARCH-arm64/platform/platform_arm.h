// The Arm64 share of every board: what the kernel info page learns about
// the processor, and the check that the kernel fits the exception level
// the loader was started in.
#pragma once

#include "boot_platform.h"

// What exception level a kernel needs.
enum class EL_Support : unsigned { EL2 = 0, EL1 = 1, Unknown = 2 };

class Platform_arm : public Boot_platform
{
public:
  // Per node: the kernel's level from its feature strings, the CPU
  // identification registers into the page, and the EL2 check.
  void setup_kernel_config(zo_kernel_info_t *kip) override;

  EL_Support kernel_type = EL_Support::Unknown;
};
