// Moving the module payloads into one packed run of free RAM. Source and
// target ranges may overlap, so the order of the moves matters.
#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "boot_platform.h"
#include "console.h"
#include "lib/copy.h"
#include "memory/memory_lists.h"
#include "boot_modules/mod_sorter.h"
#include "panic.h"

#include <string.h>

namespace {

uint64_t to_virt(uint64_t a)
{
  Boot_platform *p = current_platform;
  return p ? p->to_virt(a) : a;
}

// Filled once per boot by move_modules.
constinit Mod_sorter mod_sorter;

// Where module index's payload lies, as its record says now.
uint64_t start_of(unsigned index) { return Boot_image_area::data_start(index); }
uint64_t size_of(unsigned index) { return Boot_image_area::size(index); }

} // namespace

void Mod_sorter::reset(unsigned count)
{
  if (count > Capacity)
    panic("too much modules for module sorter\n"
          "  The boot image holds %u modules; the sorter takes at most %u.", count, Capacity);
  _end = 0;
}

void Mod_sorter::insert_sorted(uint16_t index, uint64_t start)
{
  zo_assert(_end < Capacity);
  if (_end == 0 || _start[_end - 1] <= start) {
    _idx[_end] = index;
    _start[_end++] = start;
    return;
  }
  // After every index whose start is at or below this one.
  unsigned pos = 0;
  unsigned hi = _end;
  while (pos < hi) {
    unsigned const mid = pos + (hi - pos) / 2;
    if (_start[mid] <= start)
      pos = mid + 1;
    else
      hi = mid;
  }
  memmove(&_idx[pos + 1], &_idx[pos], (_end - pos) * sizeof(_idx[0]));
  memmove(&_start[pos + 1], &_start[pos], (_end - pos) * sizeof(_start[0]));
  _idx[pos] = index;
  _start[pos] = start;
  ++_end;
}

void Boot_modules_image_mode::move_modules(unsigned long mod_addr)
{
  unsigned const n = num_modules();

  regions.remove_if([](Region const &r) { return r.name() == module_region_name; });

  // This line and the moves' go out together, at the end or when the
  // buffer is full; a failure report on the way sends those before it
  // first, as anything else that needs the console does.
  Console_batch const batch;

  // "  Moving up to %d modules behind %lx", a console line while the count
  // prints as an int does.
  if (n <= 0x7fffffffu)
    Console_line().text("  Moving up to ").dec(n).text(" modules behind ").hex(mod_addr).end();
  else
    kprintf("  Moving up to %d modules behind %lx\n", n, mod_addr);

  uint64_t total = 0;
  for (unsigned i = 0; i < n; ++i)
    total += page_up(size_of(i));

  uint64_t const base = free_ram->find_lowest({.size = total, .lowest = mod_addr});
  if (!base) {
    kprintf("fatal: could not find free RAM region for modules\n"
            "       need %lx bytes above %lx\n", total, mod_addr);
    ram.dump();
    regions.dump();
    loader_exit(Exit_no_room_for_modules);
  }

  Mod_sorter &s = mod_sorter;
  s.reset(n);
  for (unsigned i = 0; i < n; ++i)
    s.insert(static_cast<uint16_t>(i), start_of(i));

  // Targets in sorted order: packed from base, page after page; the sizes
  // are kept for the moves.
  uint64_t target[Mod_sorter::Capacity];
  uint32_t size[Mod_sorter::Capacity];
  uint64_t t = base;
  for (unsigned k = 0; k < s.count(); ++k) {
    target[k] = t;
    size[k] = static_cast<uint32_t>(size_of(s[k]));
    t += page_up(size[k]);
  }

  // The run keeps the payloads' order, so a write (the copy and the zero
  // fill up to the next page) can only reach a payload not yet moved that
  // lies above it and moves up itself, or, for a payload moving down, one
  // below it that moves down too. Every payload that moves up (or stays)
  // therefore goes first, highest first; then every one that moves down,
  // lowest first. A single split point between the two is not enough: a
  // module packed to a page start may move down while the next one, pushed
  // to the following page, moves up.
  // A payload's start stays what the sorter took until the payload itself
  // moves, so the second pass leaves those the first one moved alone.
  // The run lies in one RAM region and clear of every used region, as
  // the search for it promised: then no target can fail the checks of a
  // single move, and they are made once for the run. Were it not so,
  // each move makes them, and the first target at fault stops the boot
  // where it would have.
  Region const run(base, base + total - 1);
  bool const run_clear = ram.find(run) && !regions.find_overlap(run);
  for (unsigned k = s.count(); k-- > 0;)
    if (target[k] >= s.start(k))
      move_payload(s[k], s.start(k), size[k], target[k], run_clear);
  for (unsigned k = 0; k < s.count(); ++k)
    if (target[k] < s.start(k))
      move_payload(s[k], s.start(k), size[k], target[k], run_clear);
}

void Boot_modules_image_mode::move_module(unsigned index, uint64_t target)
{
  move_payload(index, start_of(index), size_of(index), target, false);
}

void Boot_modules_image_mode::move_payload(unsigned index, uint64_t source, uint64_t size,
                                           uint64_t target, bool checked)
{
  if (source != target) {
    uint64_t const from = to_virt(source);
    uint64_t const to = to_virt(target);
    // "  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n", written
    // directly: one such line per module.
    Console_line()
      .text("  moving module ").dec<2>(index)
      .text(" { ").hex(source).text("-").hex(source + size - 1)
      .text(" } -> { ").hex(target).text("-").hex(target + size - 1)
      .text(" } [").dec(size).text("]")
      .end();

    if (!checked) {
      if (!ram.find(Region(target, target)))
        panic("Panic: Would move outside of RAM");
      if (Region *r = regions.find_overlap(Region(target, target))) {
        kprintf("ERROR: module target [%p-%p) overlaps\n", reinterpret_cast<void *>(target),
                reinterpret_cast<void *>(target + size - 1));
        r->print();
        regions.dump();
        panic("cannot move module");
      }
    }

    Copy::move(to, from, size);
    Copy::fill(to + size, 0, page_up(target + size) - (target + size));
  }
  regions.add(Region(target, target + size - 1, module_region_name, Region::Root));
  Boot_image_area::set_data_start(index, target);
}
