#include "image_relocation.h"

namespace Image_relocation {

namespace {

// Runs before the image is relocated: it reads no address from the image's
// data, only its arguments.
__attribute__((always_inline)) inline void put(uint64_t base, uint64_t offset, uint64_t addend)
{
  *reinterpret_cast<uint64_t *>(base + offset) = base + addend;
}

} // namespace

bool relocate(uint64_t base, Dyn const *dynamic)
{
  uint64_t table = 0, size = 0, entry = 0, relative = 0;
  for (Dyn const *d = dynamic; d->tag != Dt_null; ++d) {
    switch (d->tag) {
    case Dt_rela: table = d->value; break;
    case Dt_relasz: size = d->value; break;
    case Dt_relaent: entry = d->value; break;
    case Dt_relacount: relative = d->value; break;
    default: break;
    }
  }
  if (!table && !size)
    return true;
  if (!table || !size || entry != sizeof(Rela) || size % sizeof(Rela))
    return false;

  Rela const *r = reinterpret_cast<Rela const *>(base + table);
  Rela const *const end = r + size / sizeof(Rela);
  // The link sorts the relative relocations first and counts them: those
  // need no look at their kind. Eight at a time, each record's fields read
  // before any slot is written, so that one load takes an addend and the
  // next record's offset.
  Rela const *const counted = r + (relative < size / sizeof(Rela) ? relative : size / sizeof(Rela));
  for (; counted - r >= 8; r += 8) {
    uint64_t const o0 = r[0].offset, a0 = r[0].addend, o1 = r[1].offset, a1 = r[1].addend;
    uint64_t const o2 = r[2].offset, a2 = r[2].addend, o3 = r[3].offset, a3 = r[3].addend;
    uint64_t const o4 = r[4].offset, a4 = r[4].addend, o5 = r[5].offset, a5 = r[5].addend;
    uint64_t const o6 = r[6].offset, a6 = r[6].addend, o7 = r[7].offset, a7 = r[7].addend;
    put(base, o0, a0);
    put(base, o1, a1);
    put(base, o2, a2);
    put(base, o3, a3);
    put(base, o4, a4);
    put(base, o5, a5);
    put(base, o6, a6);
    put(base, o7, a7);
  }
  for (; r < counted; ++r)
    put(base, r->offset, r->addend);
  for (; r < end; ++r)
    if (static_cast<uint32_t>(r->info) == R_aarch64_relative)
      put(base, r->offset, r->addend);
  return true;
}

} // namespace Image_relocation
