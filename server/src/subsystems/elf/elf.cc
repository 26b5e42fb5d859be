// scan_elf: the program-header walk over a module's bytes, each header
// handed to a section handler as its flag word.
#include "elf/elf.h"

using namespace Elf;

Parsed<Walk_end> Elf_detail::scan(Section_handler handler, void *context)
{
  return walk_module(context, handler);
}

uint64_t elf_entry(Module const &mod)
{
  return Elf_detail::image_of(mod).le64(E_entry).value_or(0);
}

