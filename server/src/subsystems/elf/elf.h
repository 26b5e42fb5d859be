// The walk over an ELF image's program headers. The walker reads only;
// handlers decide. Every context begins with a copy of the image's Module,
// which scan_elf checks at compile time.
#pragma once

#include "boot_modules/boot_modules.h"
#include "elf/elf_walk.h"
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

// Returns 0 to go on, anything else to stop the walk with that value.
typedef int (*Section_handler)(void *context, uint64_t file_offset, uint64_t file_size,
                               uint64_t phys, uint64_t virt, uint64_t mem_size,
                               uint64_t align, uint32_t flags);

namespace Elf_detail {
Parsed<Elf::Walk_end> scan(Section_handler handler, void *context);
}

// The walk over the image that context->mod holds, each program header
// handed to handler (see Elf::walk for how it ends); an image that is not
// acceptable is an error that says why and at which offset of the image.
template <typename Context>
Parsed<Elf::Walk_end> scan_elf(Section_handler handler, Context *context)
{
  static_assert(std::is_standard_layout_v<Context>
                    && std::is_same_v<decltype(Context::mod), Module>
                    && offsetof(Context, mod) == 0,
                "a scan_elf context begins with the image's Module, named mod");
  return Elf_detail::scan(handler, context);
}

// The entry field of the header of the image that mod holds, 0 when the
// image is too short for one: the walk checks the rest of the header.
uint64_t elf_entry(Module const &mod);

// Context of find_section_of_kind.
struct Section_of_kind
{
  Module mod;
  uint32_t kind;     // Sect_kind_kip or Sect_kind_kopt
  uint64_t phys;     // results
  uint64_t mem_size;
};

// Stops at the first header of the wanted kind (the scan then ends with 1).
int find_section_of_kind(void *context, uint64_t file_offset, uint64_t file_size,
                         uint64_t phys, uint64_t virt, uint64_t mem_size,
                         uint64_t align, uint32_t flags);
