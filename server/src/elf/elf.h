// The walk over an ELF image's program headers. The walker reads only;
// handlers decide. Every context begins with a copy of the image's Module,
// which scan_elf checks at compile time.
#pragma once

#include "boot_modules/boot_modules.h"
#include "lib/bytes.h"
#include "lib/parse_error.h"
#include "zo/boot_protocol.h"

#include <stddef.h>
#include <stdint.h>
#include <type_traits>

// Section flag word.
enum : uint32_t {
  Sect_read = 0x1, Sect_write = 0x2, Sect_exec = 0x4,
  Sect_alloc = 0x100, Sect_load = 0x200,
  Sect_kind_mask = 0xff0000,
  Sect_kind_dynamic = 0x10000,
  // A kernel page segment's kind is its program-header type.
  Sect_kind_kip = ZO_PT_KERNEL_INFO << 16, Sect_kind_kopt = ZO_PT_KERNEL_OPTIONS << 16,
};

// The ELF64 file's header and program headers: the fields the walk reads,
// at these offsets.
namespace Elf {

enum : uint64_t {
  Ehdr_size = 64, Phdr_size = 56,
  E_class = 4, E_data = 5, E_machine = 18, E_entry = 24, E_phoff = 32,
  E_phentsize = 54, E_phnum = 56,
  P_type = 0, P_flags = 4, P_offset = 8, P_vaddr = 16, P_paddr = 24, P_filesz = 32,
  P_memsz = 40, P_align = 48,
};
enum : uint32_t { Pt_null = 0, Pt_load = 1, Pt_dynamic = 2, Pt_kip = ZO_PT_KERNEL_INFO,
                 Pt_kopt = ZO_PT_KERNEL_OPTIONS };

struct Header
{
  uint8_t cls = 0, data = 0;
  uint16_t machine = 0, phentsize = 0, phnum = 0;
  uint64_t entry = 0, phoff = 0;
};

struct Program_header
{
  uint32_t type = 0, flags = 0;
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, align = 0;
};

// Called with each program header other than a null one, and its offset
// in the image; 0 goes on, anything else stops the walk with that value.
typedef int (*Program_header_visitor)(void *context, uint64_t header_offset,
                                      Program_header const &p);

// The walk: -1 when the image is not acceptable (error says why and at
// which offset of the image), 0 when every program header was visited,
// else the value a visitor stopped with. Every header is checked before
// it is visited: its segment inside the image, a loadable one no larger
// in the file than in memory and not wrapping the address space.
int32_t walk(Byte_view image, Program_header_visitor visit, void *context, Parse_error *error,
             uint64_t *entry);

} // namespace Elf

// Returns 0 to go on, anything else to stop the walk with that value.
typedef int (*Section_handler)(void *context, uint64_t file_offset, uint64_t file_size,
                               uint64_t phys, uint64_t virt, uint64_t mem_size,
                               uint64_t align, uint32_t flags);

namespace Elf_detail {
int32_t scan(Section_handler handler, void *context, Parse_error *error, uint64_t *entry);
}

// -1 when the image is not acceptable (error says why and at which offset of
// the image), 0 when every program header was visited, else the value a
// handler stopped with. The walk reads the image through context->mod.
template <typename Context>
int32_t scan_elf(Section_handler handler, Context *context, Parse_error *error,
                 uint64_t *entry)
{
  static_assert(std::is_standard_layout_v<Context>
                    && std::is_same_v<decltype(Context::mod), Module>
                    && offsetof(Context, mod) == 0,
                "a scan_elf context begins with the image's Module, named mod");
  return Elf_detail::scan(handler, context, error, entry);
}

// Context of find_section_of_kind.
struct Section_of_kind
{
  Module mod;
  uint32_t kind;     // Sect_kind_kip or Sect_kind_kopt
  uint64_t phys;     // results
  uint64_t mem_size;
};

// Stops at the first header of the wanted kind (scan_elf then returns 1).
int find_section_of_kind(void *context, uint64_t file_offset, uint64_t file_size,
                         uint64_t phys, uint64_t virt, uint64_t mem_size,
                         uint64_t align, uint32_t flags);
