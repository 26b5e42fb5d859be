// The walk over an ELF image's program headers. The walker reads only;
// handlers decide. Every context begins with a copy of the image's Module.
#pragma once

#include "boot_modules/boot_modules.h"

#include <stdint.h>

// Section flag word.
enum : uint32_t {
  Sect_read = 0x1, Sect_write = 0x2, Sect_exec = 0x4,
  Sect_alloc = 0x100, Sect_load = 0x200,
  Sect_kind_mask = 0xff0000,
  Sect_kind_dynamic = 0x10000, Sect_kind_kip = 0x100000, Sect_kind_kopt = 0x110000,
};

// Returns 0 to go on, anything else to stop the walk with that value.
typedef int (*Section_handler)(void *context, uint64_t file_offset, uint64_t file_size,
                               uint64_t phys, uint64_t virt, uint64_t mem_size,
                               uint64_t align, uint32_t flags);

// -1 when the image is not acceptable (error text says why), 0 when every
// program header was visited, else the value a handler stopped with.
int32_t scan_elf(Section_handler handler, void *context, char const **error,
                 uint64_t *entry);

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
