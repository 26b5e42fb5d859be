// The search for a free, aligned block inside one RAM region that overlaps
// no used region. It only answers: the caller records what it takes.
#pragma once

#include "memory/region_list.h"

class Free_ram
{
public:
  // May veto a RAM window for a node; null accepts every window.
  struct Filter
  {
    bool (*accept)(void *context, Region const &window, int node);
    void *context;
  };

  constexpr Free_ram(Region_list *ram, Region_list *used) : ram(ram), used(used) {}

  // Start of the lowest / highest block of size bytes, aligned to
  // 2^align_bits, inside [lowest, highest]; 0 when there is none.
  uint64_t find_lowest(uint64_t size, uint64_t lowest, uint64_t highest,
                       unsigned align_bits, int node);
  uint64_t find_highest(uint64_t size, uint64_t lowest, uint64_t highest,
                        unsigned align_bits, int node);

  Region_list *ram;
  Region_list *used;
  Filter const *filter = nullptr;
};
