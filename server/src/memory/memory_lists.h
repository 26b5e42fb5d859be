// The two region lists of a boot and the free-RAM search over them. Their
// storage is static; startup initialises both, the used-region list first.
#pragma once

#include "memory/free_ram.h"
#include "memory/region_list.h"

extern Region_list ram;      // "RAM", 32 slots
extern Region_list regions;  // "regions", 300 slots
extern Free_ram *free_ram;

enum : unsigned { Ram_list_slots = 32, Used_list_slots = 300 };

void init_regions_list();
void init_ram_list(uint64_t size_limit);

// Prints the RAM list; with_total adds the total line.
void dump_ram(bool with_total);
