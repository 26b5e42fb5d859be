/*
 * Runs the board's steps on the host: console bytes are appended to a buffer, and listed RAM
 * outside the window is fenced before the base class's memory setup continues. A reboot, the
 * kernel jump or a failed check leaves the loader by an exception, so control never returns to the
 * loader code that called it.
 */
#include "plan_platform.h"
#include "boot_timing.h"
#include "console.h"
#include "memory/memory_lists.h"
#include "qemu/fw_cfg.h"

#include <stdio.h>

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

void Plan_platform::post_memory_setup()
{
  auto fence = [&](uint64_t first, uint64_t last) {
    absent.push_back(std::make_unique<Absent_ram>(first, last));
    if (!absent.back()->held())
      throw Plan_absent_ram{first, last};
  };
  // Bounds are inclusive and a region may stick out at both ends: with a window of 0x3000 to
  // 0x6fff, 0x1000 to 0x8fff gives fences 0x1000-0x2fff and 0x7000-0x8fff.
  for (Region const &r : ram) {
    if (r.begin() < window_first)
      fence(r.begin(), r.end() < window_first ? r.end() : window_first - 1);
    if (r.end() > window_last)
      fence(r.begin() > window_last ? r.begin() : window_last + 1, r.end());
  }
  if (image_in_tree_ram && ram_from_tree) {
    bool held = false;
    // A single region must hold the whole image; two adjacent ones that share it do not count.
    for (Region const &r : ram)
      held = held || (r.begin() <= image_first && image_last <= r.end());
    if (!held) {
      char text[160];
      snprintf(text, sizeof text,
               "the tree's RAM does not hold the image at the default load address %#llx "
               "(measured for --mem); give --load-addr",
               static_cast<unsigned long long>(image_first));
      throw Plan_setup_error{text};
    }
  }
  Platform_arm_virt::post_memory_setup();
}

void Plan_platform::setup_memory_map()
{
  ram_from_tree = true;
  Platform_arm_virt::setup_memory_map();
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
  // The first non-null page is kept across later calls.
  if (!kip)
    kip = page;
  Platform_arm_virt::check_kernel_config(page);
}
