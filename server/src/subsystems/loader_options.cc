#include "loader_options.h"
#include "console.h"
#include "lib/bytes.h"
#include "lib/copy.h"
#include "lib/page.h"
#include "panic.h"
#include "qemu_virt/virt_board.h"

#include <string.h>

void verbose_memset(uint64_t first, uint64_t last, uint8_t value)
{
  uint64_t const begin = first, end = last;
  zo_assert(begin <= end);
  kprintf("Presetting memory %16lx - %16lx to '0x%x'\n", static_cast<unsigned long>(first),
          static_cast<unsigned long>(last), value);
  // Split so that a range reaching the top of the address space has a
  // size. The loader's block fill: the firmware library's memset goes byte
  // by byte, seconds per GiB.
  Copy::fill(first, value, last - first);
  *Bytes::mut_ptr(last) = value;
}

bool add_mem_options(Loader_options const &o, Region_list &ram)
{
  for_each_mem_option(o, [&ram](Mem_option const &m) {
    ram.add(Region(m.start, m.start + m.size - 1, ".ram", Region::Ram));
  });
  return o.mem_taken;
}

uint64_t modaddr_option(Loader_options const &o, uint64_t mod_addr)
{
  if (o.modaddr) {
    // Beyond the last page the rounding below would wrap to 0.
    if (o.modaddr_offset > Modaddr_max_offset)
      panic("Bogus '-modaddr 0x%lx' parameter\n", static_cast<unsigned long>(o.modaddr_offset));
    mod_addr = o.modaddr_offset + Virt_board::Ram_base;  // offsets count from the start of RAM
  }
  return page_up(mod_addr);
}

void preset_free_ram(Region_list const &ram, Region_list const &used, uint8_t value)
{
  // Regions recorded with overlap allowed break the list's order by begin,
  // so the used regions are taken in begin order: the lowest one still
  // ahead is the first of that order that ends at or above the position.
  // The position only grows, through one RAM region and on to the next
  // (their list holds no overlaps), so a used region that ends below it is
  // passed for good.
  uint16_t order[Region_list::Max_slots];
  unsigned const n = used.begin_order(order);
  Region const *const u = used.begin();
  unsigned k = 0;
  for (Region const &r : ram) {
    uint64_t pos = r.begin();
    for (;;) {
      while (k < n && u[order[k]].end() < pos)
        ++k;
      Region const *const next = k < n && u[order[k]].begin() <= r.end() ? &u[order[k]] : nullptr;
      if (!next) {
        verbose_memset(pos, r.end(), value);
        break;
      }
      if (next->begin() > pos)
        verbose_memset(pos, next->begin() - 1, value);
      if (next->end() >= r.end())
        break;
      pos = next->end() + 1;
      ++k;
    }
  }
}
