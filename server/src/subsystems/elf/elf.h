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

// The header's R, W and X bits in the flag word's order, which is theirs
// reversed.
constexpr uint8_t access_bits(uint32_t pflags)
{
  return static_cast<uint8_t>((pflags & 4 ? uint32_t{Sect_read} : 0)
                              | (pflags & 2 ? uint32_t{Sect_write} : 0)
                              | (pflags & 1 ? uint32_t{Sect_exec} : 0));
}
inline constexpr uint8_t access_of[8] = {access_bits(0), access_bits(1), access_bits(2),
                                         access_bits(3), access_bits(4), access_bits(5),
                                         access_bits(6), access_bits(7)};

inline uint32_t flag_word(uint32_t type, uint32_t pflags)
{
  uint32_t f = 0;
  switch (type) {
  case Elf::Pt_load: f = Sect_alloc | Sect_load; break;
  case Elf::Pt_dynamic: f = Sect_kind_dynamic; break;
  case Elf::Pt_kip: f = Sect_kind_kip; break;
  case Elf::Pt_kopt: f = Sect_kind_kopt; break;
  default: break;
  }
  return f | access_of[pflags & 7];
}

inline Byte_view image_of(Module const &mod)
{
  return mod.end > mod.start ? Byte_view::at(mod.start, mod.end - mod.start) : Byte_view();
}

// The walk over the image that the context's Module holds, each header
// handed to handle as its flag word: a handler pointer, or a constant one
// that the compiler calls directly (and inlines where it sees it).
template <typename Handle>
[[gnu::always_inline]] inline Parsed<Elf::Walk_end> walk_module(void *context, Handle handle)
{
  return Elf::walk(image_of(*static_cast<Module const *>(context)),
                   [handle, context](uint64_t, Elf::Program_header const &p) {
                     return handle(context, p.offset, p.filesz, p.paddr, p.vaddr, p.memsz,
                                   p.align, flag_word(p.type, p.flags));
                   });
}

template <typename Context>
constexpr bool is_context = std::is_standard_layout_v<Context>
                            && std::is_same_v<decltype(Context::mod), Module>
                            && offsetof(Context, mod) == 0;

template <Section_handler Handler>
struct Fixed_handler
{
  int operator()(void *context, uint64_t file_offset, uint64_t file_size, uint64_t phys,
                 uint64_t virt, uint64_t mem_size, uint64_t align, uint32_t flags) const
  {
    return Handler(context, file_offset, file_size, phys, virt, mem_size, align, flags);
  }
};

} // namespace Elf_detail

// The walk over the image that context->mod holds, each program header
// handed to handler (see Elf::walk for how it ends); an image that is not
// acceptable is an error that says why and at which offset of the image.
template <typename Context>
Parsed<Elf::Walk_end> scan_elf(Section_handler handler, Context *context)
{
  static_assert(Elf_detail::is_context<Context>,
                "a scan_elf context begins with the image's Module, named mod");
  return Elf_detail::scan(handler, context);
}

// The same walk with a handler fixed at compile time: the loader's own
// walks, which every boot runs, call theirs directly.
template <Section_handler Handler, typename Context>
Parsed<Elf::Walk_end> scan_elf(Context *context)
{
  static_assert(Elf_detail::is_context<Context>,
                "a scan_elf context begins with the image's Module, named mod");
  return Elf_detail::walk_module(context, Elf_detail::Fixed_handler<Handler>{});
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
inline int find_section_of_kind(void *context, uint64_t, uint64_t, uint64_t phys, uint64_t,
                                uint64_t mem_size, uint64_t, uint32_t flags)
{
  auto *c = static_cast<Section_of_kind *>(context);
  if ((flags & Sect_kind_mask) != c->kind)
    return 0;
  c->phys = phys;
  c->mem_size = mem_size;
  return 1;
}
