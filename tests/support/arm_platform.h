// The Arm64 platform's own share (the kernel level, the CPU identification,
// the EL2 check) without a board: no RAM, no modules, nothing to set up. Its
// reboot hands control back to the test, as Test_platform's does.
#pragma once

#include "ARCH-arm64/platform/platform_arm.h"
#include "support/failure_capture.h"

struct Bare_arm_platform : Platform_arm
{
  void init() override {}
  void setup_memory_map() override {}
  Boot_modules *modules() override { return nullptr; }
  bool probe() override { return true; }
  void reboot() override { throw Reboot_requested{}; }
};
