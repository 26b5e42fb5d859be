// scan_elf: the program-header walk over a module's bytes, each header
// handed to a section handler as its flag word.
#include "elf/elf.h"
#include "elf/elf_walk.h"

namespace {

using namespace Elf;

enum : uint32_t { Pf_x = 1, Pf_w = 2, Pf_r = 4 };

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
  if (pflags & Pf_r) f |= Sect_read;
  if (pflags & Pf_w) f |= Sect_write;
  if (pflags & Pf_x) f |= Sect_exec;
  return f;
}

} // namespace

int32_t Elf_detail::scan(Section_handler handler, void *context, Parse_error *error,
                         uint64_t *entry)
{
  Module const &mod = *static_cast<Module const *>(context);
  Byte_view const img = mod.end > mod.start ? Byte_view::at(mod.start, mod.end - mod.start)
                                            : Byte_view();
  return Elf::walk(
    img,
    [handler, context](uint64_t, Program_header const &p) {
      return handler(context, p.offset, p.filesz, p.paddr, p.vaddr, p.memsz, p.align,
                     flag_word(p.type, p.flags));
    },
    error, entry);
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
