// The QEMU virt board for a host run of the boot: the board's own code
// throughout, with the console recorded, the fw_cfg device simulated, and
// the failure path's restart and the jump into the kernel handing control
// back to the plan.
#pragma once

#include "ARCH-arm64/platform_arm_virt.h"
#include "ARCH-host/fake_fw_cfg.h"
#include "uart/uart.h"

#include <stdint.h>
#include <string>

// Thrown by Plan_platform::reboot: the boot has run its failure path.
struct Plan_failure_path {};
// Thrown by Plan_platform::boot_kernel.
struct Plan_kernel_entry { uint64_t entry; };

// Keeps every byte the loader prints; a key is always pressed at once.
class Plan_console : public Uart
{
public:
  bool start(Mmio_register_block const *r) override { regs = r; return true; }
  void shutdown() override {}
  bool change_mode(uint32_t, uint32_t) override { return true; }
  int get_char(bool) override { return '\r'; }
  bool char_avail() override { return true; }
  int write(char const *bytes, size_t count, bool) override;
  bool enable_rx_irq(bool) override { return false; }

  std::string out;
};

class Plan_platform : public Platform_arm_virt
{
public:
  void start_console() override;
  void start_fw_cfg(uint64_t base) override;
  void reboot() override;
  void boot_kernel(uint64_t entry) override;
  void check_kernel_config(zo_kernel_info_t *kip) override;

  Plan_console console;
  Fake_fw_cfg fw_cfg;
  uint64_t fw_cfg_base = 0;         // where the tree put the device
  zo_kernel_info_t *kip = nullptr;  // the first node's page, once checked
};
