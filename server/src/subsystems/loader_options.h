// What the loader's own options do in the boot, each at its own step: the
// record they were read into (option_reader.h) is read once, at the start.
#pragma once

#include "memory/region_list.h"
#include "option_reader.h"

#include <stdint.h>

// The options' "no limit" is the RAM list's: the limit goes to it as read.
static_assert(Loader_options::No_limit == Region_list::No_limit);

// Announces and fills [first, last] with value.
void verbose_memset(uint64_t first, uint64_t last, uint8_t value);

// "-mem=": adds every well-formed occurrence to ram as a ".ram" region;
// true if at least one was taken.
bool add_mem_options(Loader_options const &o, Region_list &ram);

// "-modaddr": the lowest address for moved modules, given its current
// value, rounded up to a page. Panics on a bogus offset.
uint64_t modaddr_option(Loader_options const &o, uint64_t mod_addr);

// Fills every byte of ram that no region of used covers.
void preset_free_ram(Region_list const &ram, Region_list const &used, uint8_t value);
