#include "checks.h"
#include "handover.h"
#include "machine.h"

// With "bench" on its command line the kernel times the copies the loader
// cannot avoid, worked out from what it was handed: every module moved once
// (the device tree copied once), the file bytes of every loaded segment
// copied, the segment tails, module page tails and the frame buffer
// cleared. Under QEMU's -icount the counter counts instructions, and where
// a copy runs does not change its count: the moves run in place over the
// modules, the rest over the packed modules once nothing needs them.
void floor_copy(void *dst, void const *src, uint64_t n);
void floor_zero(void *dst, uint64_t n);

static uint64_t ticks(void)
{
  uint64_t v;
  asm volatile("isb; mrs %0, cntvct_el0" : "=r"(v) :: "memory");
  return v;
}

static uint64_t page_up(uint64_t v) { return (v + 0xfff) & ~0xfffull; }

// ELF program headers: file bytes copied and bytes cleared by loading.
static void elf_load_bytes(uint8_t const *elf, uint64_t size, uint64_t *copied, uint64_t *cleared)
{
  if (size < 64 || rd_le(elf, 4) != 0x464c457f)
    return;
  uint64_t const phoff = rd_le(elf + 32, 8);
  unsigned const phnum = (unsigned)rd_le(elf + 56, 2);
  if (phoff > size || phnum * 56ull > size - phoff)
    return;
  for (unsigned i = 0; i < phnum; ++i) {
    uint8_t const *ph = elf + phoff + 56ull * i;
    uint64_t const fsz = rd_le(ph + 32, 8), msz = rd_le(ph + 40, 8);
    if (rd_le(ph, 4) != 1 || !msz || fsz > msz)
      continue;
    *copied += fsz;
    *cleared += msz - fsz;
  }
}

// Runs a copy (zero = 0) or a clear of n bytes over the scratch run, one
// scratch-sized piece after the other.
static void over_scratch(uint8_t *base, uint64_t room, int zero, uint64_t n)
{
  while (n && room) {
    uint64_t const k = n < room ? n : room;
    if (zero)
      floor_zero(base, k);
    else
      floor_copy(base, base, k);
    n -= k;
  }
}

void measure_floor(void)
{
  uint64_t moved = 0, copied = 0, cleared = 0, lo = ~0ull, hi = 0;
  for (unsigned i = 0; i < mods_count; ++i) {
    zoutil_zomod_entry const *e = entry_at(i);
    uint64_t const start = e->start, end = e->end;
    unsigned const kind = (unsigned)e->flags;
    moved += end - start;
    if (i + 1 == mods_count)
      break; // the device tree: copied, not moved into the packed run
    cleared += page_up(end) - end;
    if (kind >= ZO_MODULE_KERNEL && kind <= ZO_MODULE_ROOTTASK)
      elf_load_bytes((uint8_t const *)start, end - start, &copied, &cleared);
    if (start < lo)
      lo = start;
    if (end > hi)
      hi = end;
  }
  if (mbi->flags & ZO_MOD_INFO_VIDEO)
    cleared += ((zo_vbe_controller_info const *)mbi->vbe_ctrl_info)->total_memory * 65536ull;

  uint64_t const t0 = ticks();
  for (unsigned i = 0; i < mods_count; ++i) {
    zoutil_zomod_entry const *e = entry_at(i);
    uint64_t const start = e->start, end = e->end;
    floor_copy((void *)start, (void const *)start, end - start);
  }
  uint64_t const t1 = ticks();
  over_scratch((uint8_t *)lo, hi > lo ? hi - lo : 0, 0, copied);
  uint64_t const t2 = ticks();
  over_scratch((uint8_t *)lo, hi > lo ? hi - lo : 0, 1, cleared);
  uint64_t const t3 = ticks();

  puts_("zo-kernel: bench floor ticks ");
  dec(t3 - t0);
  puts_(" (move ");
  dec(moved);
  puts_(" bytes in ");
  dec(t1 - t0);
  puts_(", copy ");
  dec(copied);
  puts_(" bytes in ");
  dec(t2 - t1);
  puts_(", clear ");
  dec(cleared);
  puts_(" bytes in ");
  dec(t3 - t2);
  puts_(")\n");
}
