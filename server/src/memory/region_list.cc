#include "memory/region_list.h"
#include "console.h"
#include "lib/page.h"
#include "panic.h"

#include <string.h>

namespace {

// The name first: it tells most neighbours apart.
bool same_kind(Region const &a, Region const &b)
{
  return a.name() == b.name() && a.type() == b.type() && a.sub_type() == b.sub_type()
         && a.md_flag() == b.md_flag();
}

} // namespace

void Region_list::init(Region *store, Region *store_end, char const *name,
                       uint64_t max_combined_size, uint64_t address_limit)
{
  zo_assert(store_end - store <= Max_slots);
  // Empty in the middle of its store: regions added from the lowest up and
  // from the highest down (QEMU's memory nodes) find room alike.
  _store = store;
  _reg = _reg_end = store + (store_end - store) / 2;
  _max = store_end;
  _name = name;
  _max_combined_size = max_combined_size;
  _address_limit = address_limit;
  _combined_size = 0;
  _ascending = true;
  _hint = 0;
}

Region *Region_list::search_reaching(uint64_t addr)
{
  Region *lo = _reg;
  if (!_ascending) {
    while (lo < _reg_end && lo->end() < addr)
      ++lo;
    return lo;
  }
  // The ends ascend with the slots: halves without a branch on the
  // comparison, then the one slot left.
  size_t len = count();
  if (!len)
    return lo;
  while (len > 1) {
    size_t const half = len / 2;
    lo = lo[half - 1].end() < addr ? lo + half : lo;
    len -= half;
  }
  lo += lo->end() < addr;
  _hint = static_cast<unsigned>(lo - _reg);
  return lo;
}

void Region_list::add(Region const &r, bool may_overlap)
{
  if (r.begin() == 0 && r.end() == 0) {
    kprintf("  WARNING: trying to add invalid region to %s list.\n", _name);
    return;
  }
  // All ones means no limit: such a list takes any region unchanged.
  if ((_address_limit & _max_combined_size) == No_limit)
    add_nolimitcheck(r, may_overlap);
  else
    add_within_limits(r, may_overlap);
}

void Region_list::add_within_limits(Region c, bool may_overlap)
{
  uint64_t const limit = _address_limit;
  if (limit != No_limit) {
    if (c.begin() >= limit) {
      kprintf("  Dropping '%s' region ", _name);
      c.print_range();
      kprintf(" due to %lld MB address limit\n", static_cast<long long>(limit >> 20));
      return;
    }
    if (c.end() >= limit) {
      kprintf("  Limiting '%s' region ", _name);
      c.print_range();
      kprintf(" to ");
      c.end(limit - 1);
      c.print_range();
      kprintf(" due to %lld MB address limit\n", static_cast<long long>(limit >> 20));
    }
  }

  uint64_t const max = _max_combined_size;
  if (max != No_limit) {
    if (_combined_size >= max) {
      kprintf("  Dropping '%s' region ", _name);
      c.print_range();
      kprintf(" due to %lld MB size limit\n", static_cast<long long>(max >> 20));
      return;
    }
    uint64_t const room = max - _combined_size;
    if (c.size() > room || c.size() == 0 /* the whole address space */) {
      kprintf("  Limiting '%s' region ", _name);
      c.print_range();
      kprintf(" to ");
      c.end(c.begin() + room - 1);
      c.print_range();
      kprintf(" due to %lld MB size limit\n", static_cast<long long>(max >> 20));
    }
  }

  add_nolimitcheck(c, may_overlap);
}

namespace {

// n regions from s to d, one at a time: a region at a time is cheaper than
// a general move for the handful an insert shifts (the empty asm keeps the
// loops from becoming a memmove call). Whole slots, padding and all, move
// as two 16-byte words.
[[gnu::always_inline]] inline void shift(Region *d, Region const *s, size_t n)
{
  if (d < s) {
    for (Region const *const e = s + n; s < e; ++s, ++d) {
      __builtin_memcpy(static_cast<void *>(d), s, sizeof(Region));
      asm("" ::: "memory");
    }
  } else {
    for (Region const *p = s + n; p-- > s;) {
      __builtin_memcpy(static_cast<void *>(d + (p - s)), p, sizeof(Region));
      asm("" ::: "memory");
    }
  }
}

} // namespace

void Region_list::centre()
{
  size_t const n = count();
  Region *const at = _store + (capacity() - n + 1) / 2;
  memmove(at, _reg, n * sizeof(Region));
  _reg = at;
  _reg_end = at + n;
}

void Region_list::add_nolimitcheck(Region const &r, bool may_overlap)
{
  // A region whose begin equals its end is one valid byte and is recorded
  // like any other: dropping it would leave, say, a one-byte module
  // unprotected against later allocations.
  // Past the last region's end, with a free slot behind it, it goes there
  // and nothing else needs doing: the path of most additions.
  Region *const last = _reg_end;
  if (last != _max && (last == _reg || r.begin() > (last - 1)->end())) {
    *last = r;
    _reg_end = last + 1;
    _combined_size += r.size();
    return;
  }
  // Wholly below the first region, with a free slot before it: the first
  // region reaches r's begin and does not overlap it, so r goes there.
  // Regions added from the highest down (QEMU's memory nodes) take this.
  Region *const first = _reg;
  if (first != _store && first != last && r.end() < first->begin()
      && r.begin() <= (last - 1)->end()) {
    *(first - 1) = r;
    _reg = first - 1;
    _combined_size += r.size();
    return;
  }
  insert(r, may_overlap);
}

// The rare turns (a full list, a side of the store without room) leave
// by a call in last place and start again, so that the common path needs
// no frame.
void Region_list::insert(Region const &r, bool may_overlap)
{
  if (_reg == _store && _reg_end == _max)
    return insert_after_optimize(r, may_overlap);

  // Past the last region's end it goes last; otherwise before the first
  // region that reaches its begin (the last one does), which must begin
  // above r's end.
  Region *pos = _reg_end;
  if (_reg != _reg_end && r.begin() <= (_reg_end - 1)->end()) {
    pos = first_reaching(r.begin());
    if (pos->begin() <= r.end()) {
      if (!may_overlap)
        report_overlap(r, *pos);
      _ascending = false;
      _hint = No_hint;
    }
  }

  // The fewer regions move: those before pos down one, or those from pos
  // on up one. A side without room is made some by moving the whole list
  // once, when that side is the cheaper one: regions added at the front
  // then cost a move of the list only each time half the room before it
  // is used up.
  size_t const below = static_cast<size_t>(pos - _reg);
  size_t const above = static_cast<size_t>(_reg_end - pos);
  bool down = below < above;
  if (down ? _reg == _store : _reg_end == _max) {
    if (capacity() - count() >= 2)
      return insert_after_centre(r, may_overlap);
    down = !down;
  }
  if (down) {
    shift(_reg - 1, _reg, below);
    --_reg;
    --pos;
  } else {
    shift(pos + 1, pos, above);
    ++_reg_end;
  }
  *pos = r;
  _combined_size += r.size();
}

void Region_list::insert_after_optimize(Region const &r, bool may_overlap)
{
  optimize();
  if (count() == capacity())
    panic("Bootstrap: %s: Region overflow\n"
          "  List '%s' holds at most %u regions; no slot for [%lx, %lx] %s",
          "add_nolimitcheck", _name, capacity(), r.begin(), r.end(),
          r.name() ? r.name() : "(no name)");
  insert(r, may_overlap);
}

void Region_list::insert_after_centre(Region const &r, bool may_overlap)
{
  centre();
  insert(r, may_overlap);
}

void Region_list::report_overlap(Region const &r, Region const &with)
{
  kprintf("  New region for list %s:\t", _name);
  r.print();
  kprintf("  overlaps with:         \t");
  with.print();
  dump();
  panic("region overlap");
}



bool Region_list::sub(Region const &r)
{
  Region *k = find(r);
  if (!k)
    return false;

  if (k->begin() == r.begin()) {
    if (k->end() == r.end())
      remove(k);
    else
      k->begin(r.end() + 1);
  } else if (k->end() == r.end()) {
    k->end(r.begin() - 1);
  } else {
    Region tail = *k;
    tail.end(k->end());
    tail.begin(r.end() + 1);
    k->end(r.begin() - 1);
    add(tail, false);
  }
  return true;
}

// One pass that merges each region into the last one kept where it may, and
// moves the others down behind it: a removal per merge would shift the rest
// of the list each time, once per module after the module move.
void Region_list::optimize()
{
  Region *const end = _reg_end;
  if (_reg == end)
    return;
  auto merges = [](Region const &a, Region const &b) {
    return same_kind(a, b) && page_down(b.begin()) <= page_up(a.end());
  };
  // Up to the first merge every region stays in its slot.
  Region *kept = _reg;
  Region *b = _reg + 1;
  while (b < end && !merges(*kept, *b))
    kept = b++;
  for (; b < end; ++b) {
    if (merges(*kept, *b))
      kept->end(b->end());
    else
      *++kept = *b;
  }
  _reg_end = kept + 1;
}

// In an ascending list only the first region that reaches r's begin can
// contain r or overlap it: the ones before end below r, the ones after
// begin above that region's end. So a region there that holds r is the
// one: the slot guess is tried for that first (a list out of order has
// none).
Region *Region_list::find(Region const &r)
{
  if (_hint < count() && _reg[_hint].contains(r))
    return _reg + _hint;
  if (_ascending) {
    Region *const p = first_reaching(r.begin());
    return p < _reg_end && p->contains(r) ? p : nullptr;
  }
  for (Region *p = _reg; p < _reg_end; ++p)
    if (p->contains(r))
      return p;
  return nullptr;
}

Region *Region_list::find_overlap(Region const &r)
{
  return find_overlap_if(r, [](Region const &) { return true; });
}

void Region_list::remove(Region *r)
{
  // The fewer regions close the gap: those before r move up, or those after
  // it down.
  size_t const below = static_cast<size_t>(r - _reg);
  size_t const above = static_cast<size_t>(_reg_end - r - 1);
  if (below < above) {
    memmove(_reg + 1, _reg, below * sizeof(Region));
    ++_reg;
  } else {
    memmove(r, r + 1, above * sizeof(Region));
    --_reg_end;
  }
}

void Region_list::dump()
{
  Console_batch const batch;  // the whole list in one write
  // "Regions of list '%s'", a console line for any name that fits one.
  constexpr size_t Name_max = 120;
  size_t len = Name_max + 1;
  if (_name) {
    auto const line = Console_line().text("Regions of list '").text_until<Name_max>(_name, '\0', len);
    if (len <= Name_max)
      line.text("'").end();
  }
  if (len > Name_max)
    kprintf("Regions of list '%s'\n", _name);
  // In begin order, and of the regions with the same begin only the first
  // in list order; the steps left then print the slots at their own
  // numbers, as a search for the next higher begin would.
  uint16_t order[Max_slots];
  unsigned const n = begin_order(order);
  unsigned step = 0;
  for (unsigned k = 0; k < n; ++k) {
    Region const &r = _reg[order[k]];
    if (k == 0 || r.begin() != _reg[order[k - 1]].begin()) {
      r.print();
      ++step;
    }
  }
  for (; step < n; ++step)
    _reg[step].print();
}

unsigned Region_list::begin_order(uint16_t *order) const
{
  unsigned const n = count();
  for (unsigned i = 0; i < n; ++i)
    order[i] = static_cast<uint16_t>(i);
  if (_ascending)
    return n;
  // Heap sort of the slot numbers by begin, then slot: no two keys are
  // equal, so the order is the one stated without a stable sort.
  auto less = [this](uint16_t a, uint16_t b) {
    return _reg[a].begin() < _reg[b].begin() || (_reg[a].begin() == _reg[b].begin() && a < b);
  };
  auto sift = [&](unsigned root, unsigned end) {
    for (;;) {
      unsigned child = 2 * root + 1;
      if (child >= end)
        return;
      if (child + 1 < end && less(order[child], order[child + 1]))
        ++child;
      if (!less(order[root], order[child]))
        return;
      uint16_t const t = order[root];
      order[root] = order[child];
      order[child] = t;
      root = child;
    }
  };
  for (unsigned i = n / 2; i-- > 0;)
    sift(i, n);
  for (unsigned end = n; end > 1;) {
    --end;
    uint16_t const t = order[0];
    order[0] = order[end];
    order[end] = t;
    sift(0, end);
  }
  return n;
}

uint64_t Region_list::lowest_gap(Region const &window, uint64_t size, unsigned align_bits)
{
  zo_assert(size > 0);
  uint64_t const step = 1ull << align_bits;
  uint64_t start = window.begin();
  for (;;) {
    if (start > ~0ull - (step - 1))
      return 0;
    uint64_t const b = (start + step - 1) & ~(step - 1);
    if (size - 1 > ~0ull - b || b + (size - 1) > window.end())
      return 0;
    Region const *o = find_overlap(Region::start_size(b, size));
    if (!o)
      return b;
    if (o->end() == ~0ull)
      return 0;
    start = o->end() + 1;
  }
}

uint64_t Region_list::highest_gap(Region const &window, uint64_t size, unsigned align_bits)
{
  zo_assert(size > 0);
  uint64_t const step = 1ull << align_bits;
  uint64_t top = window.end();
  for (;;) {
    if (size - 1 > top - window.begin())
      return 0;
    uint64_t const b = (top - (size - 1)) & ~(step - 1);
    if (b < window.begin())
      return 0;
    Region const *o = find_overlap(Region::start_size(b, size));
    if (!o)
      return b;
    if (o->begin() <= window.begin())
      return 0;
    top = o->begin() - 1;
  }
}
