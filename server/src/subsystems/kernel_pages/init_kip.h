// Finding a node's kernel info page and kernel options page in the loaded
// kernel, and filling the info page with what the kernel must know.
#pragma once

#include "boot_modules/boot_modules.h"
#include "kernel_pages/kernel_pages.h"
#include "memory/region_list.h"

#include <stdint.h>

// The node's kernel info page: via the KIP segment, else by its magic in
// the kernel's regions (any node). Null if the segment has no page for the
// node; panics if neither way finds one.
zo_kernel_info_t *find_kip(Module const &kernel, uint64_t offset, unsigned node);

// The node's kernel options page, its magic and version checked; does not
// return on failure.
zo_kernel_options_t *find_kernel_options(Module const &kernel, uint64_t offset, unsigned node,
                                         zo_kernel_info_t *kip);

// Memory descriptors (RAM first, then the used regions the kernel must
// know), entry addresses, module-information address and platform name.
void init_kip(zo_kernel_info_t *zoi, boot_info_t const *info, zoutil_zomod_info *mbi,
              Region_list const &ram, Region_list const &regions);
