// The search for a free, aligned block inside one RAM region that overlaps
// no used region. It only answers: the caller records what it takes.
#pragma once

#include "lib/page.h"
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

  // A block of size bytes, aligned to 2^align_bits, inside [lowest,
  // highest], for node; unless a caller says otherwise, a page-aligned
  // block anywhere, for no node in particular.
  struct Request
  {
    uint64_t size;
    uint64_t lowest = 0;
    uint64_t highest = ~0ull;
    unsigned align_bits = Page_bits;
    int node = Any_node;
  };
  static constexpr int Any_node = -1;

  constexpr Free_ram(Region_list *ram, Region_list *used) : ram(ram), used(used) {}

  // Start of the lowest / highest block that fits the request; 0 when
  // there is none.
  uint64_t find_lowest(Request const &r);
  uint64_t find_highest(Request const &r);

  Region_list *ram;
  Region_list *used;
  Filter const *filter = nullptr;
};
