// The platform: everything the boot does that depends on the machine.
// The slot order of the operations is fixed; defaults leave a board only
// what it must supply.
#pragma once

#include <stdint.h>

class Boot_modules;
struct Internal_module_list;
struct zo_kernel_info_t;
struct zo_kernel_options_t;

class Boot_platform
{
public:
  virtual ~Boot_platform() = default;
  virtual void init() = 0;
  virtual void setup_memory_map() = 0;
  virtual void post_memory_setup() {}
  virtual Boot_modules *modules() = 0;
  virtual bool probe() = 0;
  virtual uint64_t to_phys(uint64_t addr) { return addr; }
  virtual uint64_t to_virt(uint64_t addr) { return addr; }
  virtual unsigned num_nodes() { return 1; }
  virtual unsigned first_node() { return 0; }
  virtual unsigned current_node() { return 0; }
  // Restarts the machine; the default cannot and spins. Reached from the
  // failure path once the platform is current (install_platform_reset).
  virtual void reboot();
  virtual void init_dt(Internal_module_list &) {}
  virtual void check_kernel_config(zo_kernel_info_t *) {}
  virtual void setup_kernel_config(zo_kernel_info_t *) {}
  virtual void setup_kernel_options(zo_kernel_options_t *kopt);
  virtual void reserve_cpu_boot();
  // Enters the kernel; returns only on failure.
  virtual void boot_kernel(uint64_t entry);
};

// Null until selection, then the chosen platform for the rest of the run.
extern Boot_platform *current_platform;

// Makes the failure path end in the current platform's reboot.
void install_platform_reset();

// Walks a registry in order, skipping null entries; the first platform
// whose probe answers true becomes current, its reboot becomes the failure
// path's reset, and it is initialised.
void select_platform(Boot_platform *const *begin, Boot_platform *const *end);

// The same over the registry the linker collects.
void select_platform();

// Puts a pointer to a static platform object into the registry section.
#define ZO_REGISTER_PLATFORM(object)                                         \
  __attribute__((used, section("zo_platforms")))                             \
  Boot_platform *const zo_platform_entry_##object = &object

// The optional CPU boot code section: its bounds and the spin location
// inside it; all three are 0 when the image has none.
uint64_t cpu_boot_start();
uint64_t cpu_boot_end();
uint64_t cpu_boot_spin();
