// What a platform does unless it says otherwise: enter the kernel, keep
// the CPU boot code, hand the kernel the spin address.
#include "arch.h"
#include "boot_platform.h"
#include "boot_timing.h"
#include "kernel_pages/kernel_pages.h"
#include "memory/memory_lists.h"
#include "panic.h"

void Boot_platform::boot_kernel(uint64_t entry)
{
  Boot_timing::mark_kernel_entry();
  Arch::enter(entry);
  loader_exit(Exit_kernel_returned);
}

void Boot_platform::reserve_cpu_boot()
{
  uint64_t const start = cpu_boot_start();
  if (!start)
    return;
  Region r = Region::start_size(start, cpu_boot_end() - start, ".cpu_boot", Region::Root);
  regions.add(r, true);
}

void Boot_platform::setup_kernel_options(zo_kernel_options_t *kopt)
{
  Arch::dmb_ish();
  set_cpu_spin_addr(kopt, cpu_boot_spin());
}
