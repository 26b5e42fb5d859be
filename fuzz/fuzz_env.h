// What every fuzz target runs in: guest RAM at the board's addresses, fresh
// region lists, a current platform whose reboot hands control back, and a
// console that swallows the output. The failure path is a normal outcome
// for a fuzz input, so run() reports it instead of ending the process.
#pragma once

#include "ARCH-host/machine/guest_ram.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <stdint.h>

class Fuzz_env
{
public:
  // Guest RAM the targets share: mapped once, recorded as one RAM region
  // per input.
  static constexpr uint64_t Ram_size = 32ull << 20;
  static Guest_ram &guest();

  Fuzz_env();
  // With ZO_FUZZ_ECHO set, what the loader printed goes to standard error
  // (to see where a seed or a crash input leads).
  ~Fuzz_env();

  // Runs fn; true when it came back, false when it ended in the failure
  // path (or entered a kernel).
  template <typename Fn>
  bool run(Fn fn)
  {
    try {
      fn();
    } catch (Reboot_requested const &) {
      return false;
    } catch (Kernel_entered const &) {
      return false;
    }
    return true;
  }

  Test_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;
};
