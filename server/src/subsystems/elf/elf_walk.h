// The program-header walk. Every number from the image is checked against
// the image's bytes before anything is read through it, so a damaged image
// ends in an error text instead of a foreign-memory read. A template, so
// that each caller's visitor is called inline: scan_elf's handlers in the
// loader, the tools' own visitors in the tools, over the same checks.
#pragma once

#include "lib/bytes.h"
#include "lib/parse_error.h"
#include "zo/boot_protocol.h"

#include <stdint.h>
#include <string.h>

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

namespace Walk_detail {

enum : uint16_t { Em_aarch64 = 183 };

// False when a field does not lie inside v.
[[gnu::always_inline]] inline bool read_header(Byte_view v, Header &h)
{
  return v.u8(E_class).get(h.cls) && v.u8(E_data).get(h.data)
         && v.le16(E_machine).get(h.machine) && v.le64(E_entry).get(h.entry)
         && v.le64(E_phoff).get(h.phoff) && v.le16(E_phentsize).get(h.phentsize)
         && v.le16(E_phnum).get(h.phnum);
}

[[gnu::always_inline]] inline bool read_program_header(Byte_view v, Program_header &p)
{
  return v.le32(P_type).get(p.type) && v.le32(P_flags).get(p.flags)
         && v.le64(P_offset).get(p.offset) && v.le64(P_vaddr).get(p.vaddr)
         && v.le64(P_paddr).get(p.paddr) && v.le64(P_filesz).get(p.filesz)
         && v.le64(P_memsz).get(p.memsz) && v.le64(P_align).get(p.align);
}

} // namespace Walk_detail

// The file's header once it is checked: an ELF64 file, little-endian, for
// AArch64.
[[gnu::always_inline]] inline Parsed<Header> checked_header(Byte_view img)
{
  static constexpr uint8_t elf_magic[4] = {0x7f, 'E', 'L', 'F'};
  if (!img.contains(0, Ehdr_size))
    return Parse_error{"no ELF executable", 0};
  // The magic, the class and the byte order are the first six bytes: one
  // compare for an acceptable file, the failing field found only for
  // another.
  uint64_t const ident = img.le64(0).value_or(0);
  uint16_t const machine = img.le16(E_machine).value_or(0);
  if ((ident & 0xffffffffffffull) != 0x0102464c457full || machine != Walk_detail::Em_aarch64) {
    if (memcmp(img.data(), elf_magic, 4) != 0)
      return Parse_error{"no ELF executable", 0};
    uint8_t const cls = img.u8(E_class).value_or(0), data = img.u8(E_data).value_or(0);
    return Parse_error{"wrong ELF architecture",
                       cls != 2 ? E_class : data != 1 ? E_data : E_machine};
  }
  Header h;
  if (!Walk_detail::read_header(img, h))
    return Parse_error{"no ELF executable", 0};
  return h;
}

// How a walk over an image it accepted ended: the image's entry point, and
// 0 when every header was visited, else the value a visit stopped with.
struct Walk_end
{
  uint64_t entry = 0;
  int32_t stopped = 0;
};

// Calls visit(header_offset, program_header) for each program header other
// than a null one, once it is checked: its segment inside the image, a
// loadable one no larger in the file than in memory and not wrapping the
// address space. An image that is not acceptable is an error that says why
// and at which offset of the image; any value but 0 from a visit stops the
// walk.
template <typename Visit>
[[gnu::always_inline]] inline Parsed<Walk_end> walk(Byte_view img, Visit const &visit)
{
  Parsed<Header> const header = checked_header(img);
  if (!header.ok())
    return header.error();
  Header const h = header.value();
  uint64_t const phoff = h.phoff;
  uint16_t const phentsize = h.phentsize;
  uint16_t const phnum = h.phnum;

  if (phnum != 0 && phentsize != Phdr_size)
    return Parse_error{"unexpected program-header size", E_phentsize};
  if (!img.contains(phoff, uint64_t{phnum} * Phdr_size))
    return Parse_error{"program headers outside the image", phoff};

  for (unsigned i = 0; i < phnum; ++i) {
    uint64_t const ph_off = phoff + uint64_t{i} * Phdr_size;
    Byte_view const ph = img.sub(ph_off, Phdr_size);
    Program_header p;
    if (!Walk_detail::read_program_header(ph, p))
      return Parse_error{"program headers outside the image", ph_off};
    if (p.type == Pt_null)
      continue;

    if (!img.contains(p.offset, p.filesz))
      return Parse_error{"segment outside the image", ph_off};
    if (p.type == Pt_load) {
      if (p.filesz > p.memsz)
        return Parse_error{"segment larger in the file than in memory", ph_off};
      if (p.memsz > 0 && (p.memsz - 1 > ~0ull - p.paddr || p.memsz - 1 > ~0ull - p.vaddr))
        return Parse_error{"segment address range wraps", ph_off};
    }

    int const r = visit(ph_off, p);
    if (r != 0)
      return Walk_end{h.entry, r};
  }
  return Walk_end{h.entry, 0};
}

} // namespace Elf
