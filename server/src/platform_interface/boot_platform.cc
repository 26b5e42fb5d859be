// The platform registry, the reset it installs and the CPU boot section's
// bounds; the default operations, which reach into the boot's lists and
// pages, are in boot_platform_defaults.cc.
#include "boot_platform.h"
#include "machine_reset.h"

Boot_platform *current_platform = nullptr;

// The registry section's bounds come from the linker. Weak, so that an
// image without any platform still links and finds an empty table.
extern "C" {
extern Boot_platform *const __start_zo_platforms[] __attribute__((weak));
extern Boot_platform *const __stop_zo_platforms[] __attribute__((weak));
extern char _cpu_boot_start[] __attribute__((weak));
extern char _cpu_boot_end[] __attribute__((weak));
extern char _cpu_boot_spin[] __attribute__((weak));
}

namespace {

void reboot_current_platform()
{
  if (Boot_platform *p = current_platform)
    p->reboot();
}

} // namespace

void install_platform_reset() { install_reset_handler(reboot_current_platform); }

uint64_t cpu_boot_start() { return reinterpret_cast<uint64_t>(_cpu_boot_start); }
uint64_t cpu_boot_end() { return reinterpret_cast<uint64_t>(_cpu_boot_end); }
uint64_t cpu_boot_spin() { return reinterpret_cast<uint64_t>(_cpu_boot_spin); }

void select_platform(Boot_platform *const *begin, Boot_platform *const *end)
{
  for (Boot_platform *const *p = begin; p < end; ++p) {
    if (!*p || !(*p)->probe())
      continue;
    // Set before init, so that init can already reach the platform.
    current_platform = *p;
    install_platform_reset();
    current_platform->init();
    return;
  }
}

void select_platform()
{
  select_platform(__start_zo_platforms, __stop_zo_platforms);
}

void Boot_platform::reboot()
{
  for (;;)
    ;
}
