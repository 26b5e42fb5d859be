// The setting for tests of the loader's module side: guest RAM recorded in
// the RAM list, an empty used-region list, a current test platform and a
// captured console.
#pragma once

#include "ARCH-host/machine/guest_ram.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

struct Module_env : ::testing::Test
{
  // Where tests put the loader's image-info record and its area.
  static constexpr uint64_t Load_addr = Guest_ram::Board_base;
  static constexpr uint64_t Info_addr = Load_addr + 0x10000;
  static constexpr uint64_t Area_addr = Load_addr + 0x100000;

  Guest_ram guest{64ull << 20};
  Test_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;

  Module_env();
};
