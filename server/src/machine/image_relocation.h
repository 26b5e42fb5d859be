// The loader's image is linked for address 0 and relocates itself where the
// firmware placed it: every relocation of its dynamic section that asks for
// the load address plus an addend (the only kind the link lets through but
// for null weak symbols, whose slots stay 0).
#pragma once

#include <stdint.h>

namespace Image_relocation {

// The dynamic section's entries and relocation records, as the link writes
// them.
struct Dyn
{
  int64_t tag;
  uint64_t value;
};
struct Rela
{
  uint64_t offset;
  uint64_t info;
  uint64_t addend;
};
static_assert(sizeof(Dyn) == 16 && sizeof(Rela) == 24);

enum : int64_t { Dt_null = 0, Dt_rela = 7, Dt_relasz = 8, Dt_relaent = 9, Dt_relacount = 0x6ffffff9 };
enum : uint32_t { R_aarch64_relative = 1027 };

// Applies the relocations that dynamic (at its link address + base) names
// to the image at base. False, with nothing written, when the section
// names a table without its size or with records of another size.
bool relocate(uint64_t base, Dyn const *dynamic);

} // namespace Image_relocation
