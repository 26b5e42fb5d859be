// The QEMU virt board for a host run of the boot: the board's own code
// throughout, with the console recorded, the fw_cfg device simulated, and
// the failure path's restart and the jump into the kernel handing control
// back to the plan.
#pragma once

#include "qemu_virt/platform_arm_virt.h"
#include "ARCH-host/machine/fake_fw_cfg.h"
#include "ARCH-host/machine/guest_ram.h"
#include "uart/uart.h"

#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

// Thrown by Plan_platform::reboot: the boot has run its failure path.
struct Plan_failure_path {};
// Thrown by Plan_platform::boot_kernel.
struct Plan_kernel_entry { uint64_t entry; };
// Thrown by Plan_platform::post_memory_setup: the loader's RAM list holds
// [first, last], which the board lacks and the plan cannot fence off.
struct Plan_absent_ram { uint64_t first, last; };
// Thrown where the plan finds it was set up on a guess that does not hold.
struct Plan_setup_error { std::string what; };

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
  // Before anything is placed: every RAM range the loader took that lies
  // outside the guest RAM is fenced off, so that a touch is the board's
  // data abort and never a write into the plan's own memory.
  void post_memory_setup() override;
  void setup_memory_map() override;
  void start_fw_cfg(uint64_t base) override;
  void reboot() override;
  void boot_kernel(uint64_t entry) override;
  void check_kernel_config(zo_kernel_info_t *kip) override;

  Plan_console console;
  Fake_fw_cfg fw_cfg;
  uint64_t fw_cfg_base = 0;         // where the tree put the device
  zo_kernel_info_t *kip = nullptr;  // the first node's page, once checked

  uint64_t window_first = 0, window_last = 0;  // the guest RAM
  std::vector<std::unique_ptr<Absent_ram>> absent;
  // The loaded image, and whether the RAM the tree gives must hold it.
  uint64_t image_first = 0, image_last = 0;
  bool image_in_tree_ram = false;
  bool ram_from_tree = false;
};
