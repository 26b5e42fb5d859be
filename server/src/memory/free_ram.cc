#include "memory/free_ram.h"

namespace {

char const window_name[] = "ram for modules";

uint64_t max(uint64_t a, uint64_t b) { return a > b ? a : b; }
uint64_t min(uint64_t a, uint64_t b) { return a < b ? a : b; }

} // namespace

uint64_t Free_ram::find_lowest(Request const &q)
{
  uint64_t const highest = q.highest;
  uint64_t lo = max(q.lowest, 8);
  for (Region const *r = ram->begin(); r < ram->end(); ++r) {
    if (lo >= r->end() || highest <= r->begin())
      continue;
    Region const w(max(lo, r->begin()), min(highest, r->end()), window_name);
    lo = w.begin();
    if (filter && !filter->accept(filter->context, w, q.node))
      continue;
    if (uint64_t a = used->lowest_gap(w, q.size, q.align_bits))
      return a;
  }
  return 0;
}

uint64_t Free_ram::find_highest(Request const &q)
{
  uint64_t const lo = max(q.lowest, 8);
  uint64_t hi = q.highest;
  for (Region const *r = ram->end(); r-- > ram->begin();) {
    if (lo >= r->end() || hi <= r->begin())
      continue;
    Region const w(max(lo, r->begin()), min(hi, r->end()), window_name);
    hi = w.end();
    if (filter && !filter->accept(filter->context, w, q.node))
      continue;
    if (uint64_t a = used->highest_gap(w, q.size, q.align_bits))
      return a;
  }
  return 0;
}
