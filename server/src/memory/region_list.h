// A fixed-capacity ordered array of regions with a name used in every
// message and optional address and size limits.
//
// While every region lies wholly above the one before it (the list holds
// no overlaps), the slot an insertion takes and the region a look-up finds
// are found by binary search; a list that has taken an overlapping region
// is walked from the start, as the rules are written. Callers may change
// a slot's name, type, sub-type or flag, but its bounds only through the
// list. The regions lie together somewhere in the store, not always at its
// start: an insertion shifts the fewer regions, those before its slot or
// those from it on, so that regions added in ascending or in descending
// order each cost one move, as do removals at either end.
#pragma once

#include "memory/region.h"

class Region_list
{
public:
  static constexpr uint64_t No_limit = ~0ull;
  // The most slots a list may have: the slot numbers of begin_order fit
  // an array of this size on the stack.
  static constexpr unsigned Max_slots = 512;

  void init(Region *store, Region *store_end, char const *name,
            uint64_t max_combined_size = No_limit, uint64_t address_limit = No_limit);

  void add(Region const &r, bool may_overlap = false);
  void add_nolimitcheck(Region const &r, bool may_overlap = false);
  // Cuts r out of the one region that contains it; false if none does.
  bool sub(Region const &r);
  void optimize();

  Region *find(Region const &r);
  Region *find_overlap(Region const &r);
  // The first region, in list order, that overlaps r and for which
  // take(region) holds; null when there is none.
  template <typename Pred>
  Region *find_overlap_if(Region const &r, Pred take);
  void remove(Region *r);
  // Removes every region for which drop(region) is true, in one pass;
  // the others keep their order.
  template <typename Pred>
  void remove_if(Pred drop);
  void dump();

  // The slot numbers (from begin()) of the regions in ascending order of
  // begin, regions with the same begin in list order, into order (room for
  // count() of them); returns count(). One pass for a list without
  // overlaps, a sort of O(n log n) otherwise.
  unsigned begin_order(uint16_t *order) const;

  // Lowest / highest aligned start in window whose block of size bytes
  // overlaps none of this list's regions; 0 when there is none.
  uint64_t lowest_gap(Region const &window, uint64_t size, unsigned align_bits);
  uint64_t highest_gap(Region const &window, uint64_t size, unsigned align_bits);

  Region *begin() { return _reg; }
  Region *end() { return _reg_end; }
  Region const *begin() const { return _reg; }
  Region const *end() const { return _reg_end; }
  unsigned count() const { return static_cast<unsigned>(_reg_end - _reg); }
  unsigned capacity() const { return static_cast<unsigned>(_max - _store); }
  char const *name() const { return _name; }
  uint64_t combined_size() const { return _combined_size; }
  uint64_t max_combined_size() const { return _max_combined_size; }
  uint64_t address_limit() const { return _address_limit; }

private:
  // The first slot, in list order, whose end is at or above addr.
  Region *first_reaching(uint64_t addr);
  // The same, by a walk or by halves, without the guess.
  Region *search_reaching(uint64_t addr);
  // Moves the regions so that the free slots are split evenly before and
  // after them.
  void centre();
  void add_within_limits(Region c, bool may_overlap);
  // add_nolimitcheck for a region that does not simply go first or last.
  void insert(Region const &r, bool may_overlap);
  // A full list: optimize, or the overflow panic when that wins no slot;
  // then insert.
  [[gnu::noinline]] void insert_after_optimize(Region const &r, bool may_overlap);
  [[gnu::noinline]] void insert_after_centre(Region const &r, bool may_overlap);
  [[noreturn]] void report_overlap(Region const &r, Region const &with);

  Region *_store = nullptr;
  Region *_reg_end = nullptr;
  Region *_max = nullptr;
  Region *_reg = nullptr;
  char const *_name = nullptr;
  uint64_t _max_combined_size = No_limit;
  uint64_t _address_limit = No_limit;
  uint64_t _combined_size = 0;
  // True while each region begins above the end of the one before it.
  bool _ascending = true;
  // The slot the last search found: a guess that first_reaching checks
  // against the list as it is, so no change to the list needs to keep it.
  // A list out of order has none: No_hint lies past every count.
  static constexpr unsigned No_hint = ~0u;
  unsigned _hint = 0;
};

// The slot found last, or the one after it, is where the next look-up or
// insertion lands while a caller walks upwards (the module move looks up
// and inserts each module behind the one before), or downwards inserting
// each region before the one before: both are tried before the search. A
// slot is the one wanted when the end before it lies below addr and its
// own does not.
inline Region *Region_list::first_reaching(uint64_t addr)
{
  unsigned const h = _hint;
  if (h <= count()) {
    Region *const p = _reg + h;
    if (h == 0 || p[-1].end() < addr) {
      if (p == _reg_end || p->end() >= addr)
        return p;
      if (p + 1 == _reg_end || p[1].end() >= addr) {
        _hint = h + 1;
        return p + 1;
      }
    }
  }
  return search_reaching(addr);
}

// In an ascending list the regions before the first that reaches r's
// begin end below it, and from that one on each overlaps r until one
// begins past r's end: only the ones between are looked at.
template <typename Pred>
Region *Region_list::find_overlap_if(Region const &r, Pred take)
{
  if (!_ascending) {
    for (Region *p = _reg; p < _reg_end; ++p)
      if (p->overlaps(r) && take(*p))
        return p;
    return nullptr;
  }
  for (Region *p = first_reaching(r.begin()); p < _reg_end && p->begin() <= r.end(); ++p)
    if (take(*p))
      return p;
  return nullptr;
}

template <typename Pred>
void Region_list::remove_if(Pred drop)
{
  Region *out = _reg;
  for (Region *in = _reg; in < _reg_end; ++in)
    if (!drop(*in))
      *out++ = *in;
  _reg_end = out;
}
