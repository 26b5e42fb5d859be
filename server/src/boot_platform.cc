/*
 * Picks the platform the loader runs on and supplies default behaviour for platforms that do not
 * override it. The first registered platform whose probe succeeds becomes current_platform, which
 * the reset handler also goes through. The CPU boot code's bounds come from weak linker symbols
 * that read as 0 when absent.
 */
#include "boot_platform.h"
#include "arch.h"
#include "boot_timing.h"
#include "kernel_pages/kernel_pages.h"
#include "machine_reset.h"
#include "memory/memory_lists.h"
#include "panic.h"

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
  // A reset can be asked for before a platform is selected; then this simply returns.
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
    // Null slots are skipped, and table order decides when several platforms would match.
    if (!*p || !(*p)->probe())
      continue;
    // Set before init, so that init can already reach the platform.
    current_platform = *p;
    // Installed ahead of init, so a reset during init already reaches the platform's reboot.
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

void Boot_platform::boot_kernel(uint64_t entry)
{
  Boot_timing::mark_kernel_entry();
  Arch::enter(entry);
  // Reached only if the entered kernel returns.
  loader_exit(-100);
}

void Boot_platform::reserve_cpu_boot()
{
  uint64_t const start = cpu_boot_start();
  // An image without CPU boot code reserves nothing.
  if (!start)
    return;
  Region r = Region::start_size(start, cpu_boot_end() - start, ".cpu_boot", Region::Root);
  regions.add(r, true);
}

void Boot_platform::setup_kernel_options(zo_kernel_options_t *kopt)
{
  // Orders earlier memory writes before those of the call below, as other cores observe them.
  Arch::dmb_ish();
  set_cpu_spin_addr(kopt, cpu_boot_spin());
}
