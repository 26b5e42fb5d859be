// Loading the kernel, Zeltor and the root task: phase one reserves their
// segments (relocating position-independent images when needed), phase
// two copies them.
#pragma once

#include "boot_modules.h"
#include "region.h"

#include <stdint.h>

void reserve_binary(Module const &mod, Region::Type type, uint64_t &offset,
                    unsigned node, uint64_t min_align);

// Returns the entry address plus the load offset.
uint64_t load_binary(Module const &mod, char const *default_name, uint64_t offset);

// First used region overlapping r that is not a module payload.
Region *find_used_conflict(Region const &r);
