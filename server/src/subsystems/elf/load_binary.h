// Loading the kernel, Zeltor and the root task: phase one reserves their
// segments (relocating position-independent images when needed), phase
// two copies them.
#pragma once

#include "boot_modules/boot_modules.h"
#include "memory/region.h"

#include <stdint.h>

void reserve_binary(Module const &mod, Region::Type type, uint64_t &offset,
                    unsigned node, uint64_t min_align);

// Returns the entry address plus the load offset.
uint64_t load_binary(Module const &mod, char const *default_name, uint64_t offset);

// First used region overlapping r that is not a module payload.
Region *find_used_conflict(Region const &r);

// The section handlers of the two phases (scan_elf contexts are private to
// load_binary.cc).
int gather_load_infos(void *context, uint64_t file_offset, uint64_t file_size, uint64_t phys,
                      uint64_t virt, uint64_t mem_size, uint64_t align, uint32_t flags);
int record_section(void *context, uint64_t file_offset, uint64_t file_size, uint64_t phys,
                   uint64_t virt, uint64_t mem_size, uint64_t align, uint32_t flags);
int load_section(void *context, uint64_t file_offset, uint64_t file_size, uint64_t phys,
                 uint64_t virt, uint64_t mem_size, uint64_t align, uint32_t flags);
