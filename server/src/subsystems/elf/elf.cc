// scan_elf: the program-header walk over a module's bytes, each header
// handed to a section handler as its flag word.
#include "elf/elf.h"

namespace {

using namespace Elf;

enum : uint32_t { Pf_x = 1, Pf_w = 2, Pf_r = 4 };

// The header's R, W and X bits in the flag word's order, which is theirs
// reversed.
constexpr uint8_t access_bits(uint32_t pflags)
{
  return static_cast<uint8_t>((pflags & Pf_r ? uint32_t{Sect_read} : 0) | (pflags & Pf_w ? uint32_t{Sect_write} : 0)
                              | (pflags & Pf_x ? uint32_t{Sect_exec} : 0));
}
constexpr uint8_t access_of[8] = {access_bits(0), access_bits(1), access_bits(2), access_bits(3),
                                  access_bits(4), access_bits(5), access_bits(6), access_bits(7)};

uint32_t flag_word(uint32_t type, uint32_t pflags)
{
  uint32_t f = 0;
  switch (type) {
  case Pt_load: f = Sect_alloc | Sect_load; break;
  case Pt_dynamic: f = Sect_kind_dynamic; break;
  case Pt_kip: f = Sect_kind_kip; break;
  case Pt_kopt: f = Sect_kind_kopt; break;
  default: break;
  }
  return f | access_of[pflags & 7];
}

Byte_view image_of(Module const &mod)
{
  return mod.end > mod.start ? Byte_view::at(mod.start, mod.end - mod.start) : Byte_view();
}

} // namespace

Parsed<Walk_end> Elf_detail::scan(Section_handler handler, void *context)
{
  return Elf::walk(
    image_of(*static_cast<Module const *>(context)),
    [handler, context](uint64_t, Program_header const &p) {
      return handler(context, p.offset, p.filesz, p.paddr, p.vaddr, p.memsz, p.align,
                     flag_word(p.type, p.flags));
    });
}

uint64_t elf_entry(Module const &mod)
{
  return image_of(mod).le64(E_entry).value_or(0);
}

int find_section_of_kind(void *context, uint64_t, uint64_t, uint64_t phys, uint64_t,
                         uint64_t mem_size, uint64_t, uint32_t flags)
{
  auto *c = static_cast<Section_of_kind *>(context);
  if ((flags & Sect_kind_mask) != c->kind)
    return 0;
  c->phys = phys;
  c->mem_size = mem_size;
  return 1;
}
