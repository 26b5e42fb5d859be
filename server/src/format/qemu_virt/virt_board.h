// The facts of QEMU's Arm "virt" board that the loader's generic code and
// the host tools rely on, in one place. The platform class
// (platform_arm_virt.h) holds what only the board's own code needs.
#pragma once

#include <stdint.h>

namespace Virt_board {

// RAM starts here; QEMU leaves its device tree at the start of RAM.
constexpr uint64_t Ram_base = 0x40000000;
constexpr uint64_t Qemu_fdt_addr = Ram_base;
// The name the kernel info page carries (NUL-padded to 16 bytes).
constexpr char Platform_name[] = "arm_virt";
// Where the modules go unless "-modaddr" says otherwise: above the kernel,
// the root pager and the root task at their usual places.
constexpr uint64_t Default_mod_addr = Ram_base + 0x1100000;

} // namespace Virt_board
