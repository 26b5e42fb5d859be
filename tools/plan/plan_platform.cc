#include "plan_platform.h"
#include "boot_timing.h"
#include "console.h"
#include "qemu/fw_cfg.h"

int Plan_console::write(char const *bytes, size_t count, bool)
{
  out.append(bytes, count);
  return static_cast<int>(count);
}

void Plan_platform::start_console() { set_console(&console); }

void Plan_platform::start_fw_cfg(uint64_t base)
{
  fw_cfg_base = base;
  fw_cfg_init(fw_cfg);
}

void Plan_platform::reboot() { throw Plan_failure_path{}; }

// What the board's entry does up to the jump.
void Plan_platform::boot_kernel(uint64_t entry)
{
  Boot_timing::mark_kernel_entry();
  throw Plan_kernel_entry{entry};
}

void Plan_platform::check_kernel_config(zo_kernel_info_t *page)
{
  if (!kip)
    kip = page;
  Platform_arm_virt::check_kernel_config(page);
}
