// QEMU's Arm "virt" machine: PL011 console, the device tree QEMU leaves at
// the start of RAM, fw_cfg with ramfb, an optional SMMU-v3, PSCI restart.
// Under QEMU's default machine PSCI answers the hypervisor call and a
// secure monitor call traps; with EL2 it is the other way round. The tree's
// "/psci" node names the conduit; until the tree is read, the exception
// level does.
#pragma once

#include "ARCH-arm64/platform/platform_arm.h"
#include "arch.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "dt/dt.h"
#include "qemu_virt/virt_board.h"
#include "zo/boot_protocol.h"

class Platform_arm_virt : public Platform_arm, public Boot_modules_image_mode
{
public:
  enum : uint64_t {
    Uart_base = 0x09000000,
    Uart_clock = 23990400,
    Uart_baud = 115200,
    Uart_irq = 33,
    Kopt_board_flags = ZO_KOPT_UART,
  };

  // The device tree as a boot module for the root task (".fdt").
  struct Fdt_module : Internal_module
  {
    constexpr explicit Fdt_module(Dt const *dt) : dt(dt)
    {
      cmdline = ZO_MODULE_DEVICE_TREE_CMDLINE;
    }
    void fill_entry(zoutil_zomod_entry &entry) override;
    Dt const *dt;
  };

  constexpr Platform_arm_virt() : fdt_module(&dt) {}

  void init() override;
  void setup_memory_map() override;
  void post_memory_setup() override;
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  void reboot() override;
  void init_dt(Internal_module_list &list) override;
  void check_kernel_config(zo_kernel_info_t *kip) override;
  void setup_kernel_options(zo_kernel_options_t *kopt) override;
  zoutil_zomod_info *construct_mbi(unsigned long mod_addr,
                                   Internal_module_list const &list) override;
  uint64_t fdt_address() const;

  // The two device steps, apart so that a host run of the boot can put
  // stand-ins there: the PL011 as the console, and the probe of the fw_cfg
  // device whose registers start at base.
  virtual void start_console();
  virtual void start_fw_cfg(uint64_t base);

  // The parts of init that touch no device, for the board's tests: the
  // kernel's UART record and flags, and the copy of the tree at src to
  // just below the loader's code (0 when src holds no valid tree).
  static void fill_kernel_uart_config();
  static uint64_t copy_device_tree(uint64_t src);
  // init_dt on the tree at at (0: none): the ".fdt" module and the
  // restart conduit "/psci" names.
  void take_tree(uint64_t at, Internal_module_list &list);
  // The PSCI conduit the restart takes: what "/psci" named when init_dt
  // took the tree in, else the one the exception level implies.
  Arch::Conduit psci_conduit() const;

  Fdt_module fdt_module;
  Dt dt;

private:
  Arch::Conduit tree_psci_conduit() const;
  Arch::Conduit tree_conduit = Arch::Conduit::Smc;
  bool have_tree_conduit = false;
};

extern Platform_arm_virt platform_arm_virt;
