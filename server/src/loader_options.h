// The loader's own options: what each evaluates to (how they are found
// and read is option_reader.h).
#pragma once

#include "memory/region_list.h"
#include "option_reader.h"

#include <stdint.h>

// Announces and fills [first, last] with value.
void verbose_memset(uint64_t first, uint64_t last, uint8_t value);

// "-maxmem=": size limit of the RAM list, No_limit when absent.
uint64_t maxmem_limit(char const *cmdline);

// "-mem=": adds every well-formed occurrence to ram as a ".ram" region;
// true if at least one was taken.
bool add_mem_options(char const *cmdline, Region_list &ram);

// "-modaddr": the lowest address for moved modules, given its current
// value, rounded up to a page. Panics on a bogus offset.
uint64_t modaddr_option(char const *cmdline, uint64_t mod_addr);

struct Preset_request
{
  bool requested = false;
  uint8_t value = 0;
};

// "-presetmem=".
Preset_request presetmem_option(char const *cmdline);

// Fills every byte of ram that no region of used covers.
void preset_free_ram(Region_list const &ram, Region_list const &used, uint8_t value);
