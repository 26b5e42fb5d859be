/*
 * Clips each RAM region to the bounds, offers the window to the filter if one is set, then asks
 * the used list for a gap; the first gap found ends the walk.
 */
#include "memory/free_ram.h"

namespace {

char const window_name[] = "ram for modules";

uint64_t max(uint64_t a, uint64_t b) { return a > b ? a : b; }
uint64_t min(uint64_t a, uint64_t b) { return a < b ? a : b; }

} // namespace

uint64_t Free_ram::find_lowest(uint64_t size, uint64_t lowest, uint64_t highest,
                               unsigned align_bits, int node)
{
  // Starting at 8 keeps address 0 free to mean that nothing was found.
  uint64_t lo = max(lowest, 8);
  for (Region const *r = ram->begin(); r < ram->end(); ++r) {
    if (lo >= r->end() || highest <= r->begin())
      continue;
    Region const w(max(lo, r->begin()), min(highest, r->end()), window_name);
    lo = w.begin();
    if (filter && !filter->accept(filter->context, w, node))
      continue;
    if (uint64_t a = used->lowest_gap(w, size, align_bits))
      return a;
  }
  return 0;
}

uint64_t Free_ram::find_highest(uint64_t size, uint64_t lowest, uint64_t highest,
                                unsigned align_bits, int node)
{
  uint64_t const lo = max(lowest, 8);
  uint64_t hi = highest;
  // The test compares before it decrements, so the body starts at the last region and still sees
  // the first.
  for (Region const *r = ram->end(); r-- > ram->begin();) {
    if (lo >= r->end() || hi <= r->begin())
      continue;
    Region const w(max(lo, r->begin()), min(hi, r->end()), window_name);
    hi = w.end();
    if (filter && !filter->accept(filter->context, w, node))
      continue;
    if (uint64_t a = used->highest_gap(w, size, align_bits))
      return a;
  }
  return 0;
}
