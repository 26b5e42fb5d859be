// The program-header walk. Every number from the image is checked against
// the module's [start, end) before anything is read through it, so a
// damaged image ends in an error text instead of a foreign-memory read.
#include "elf/elf.h"
#include "lib/bytes.h"

#include <string.h>

namespace {

using namespace Elf;

enum : uint32_t { Pf_x = 1, Pf_w = 2, Pf_r = 4 };
enum : uint16_t { Em_aarch64 = 183 };

// Only loadable segments get the alloc and load bits. A Pt_load with flags 5 (read and execute)
// becomes alloc, load, read and exec; an unlisted type keeps just its permission bits.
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

// False when a field does not lie inside v. Inline into each walk: these
// run for every header of every image, several times a boot.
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

int32_t fail(Parse_error *error, char const *text, uint64_t offset)
{
  *error = Parse_error{text, offset};
  return -1;
}

// The walk, with the visitor called inline: scan_elf's handlers and the
// tools' visitors take the same checked headers.
template <typename Visit>
[[gnu::always_inline]] inline int32_t walk_headers(Byte_view img, Visit const &visit,
                                                   Parse_error *error, uint64_t *entry)
{
  static constexpr uint8_t elf_magic[4] = {0x7f, 'E', 'L', 'F'};
  if (!img.contains(0, Ehdr_size) || memcmp(img.data(), elf_magic, 4) != 0)
    return fail(error, "no ELF executable", 0);

  Header h;
  if (!read_header(img, h))
    return fail(error, "no ELF executable", 0);
  if (h.cls != 2 || h.data != 1 || h.machine != Em_aarch64)
    return fail(error, "wrong ELF architecture",
                h.cls != 2 ? E_class : h.data != 1 ? E_data : E_machine);

  uint64_t const phoff = h.phoff;
  uint16_t const phentsize = h.phentsize;
  uint16_t const phnum = h.phnum;
  if (entry)
    *entry = h.entry;

  if (phnum != 0 && phentsize != Phdr_size)
    return fail(error, "unexpected program-header size", E_phentsize);
  if (!img.contains(phoff, uint64_t{phnum} * Phdr_size))
    return fail(error, "program headers outside the image", phoff);

  for (unsigned i = 0; i < phnum; ++i) {
    uint64_t const ph_off = phoff + uint64_t{i} * Phdr_size;
    Byte_view const ph = img.sub(ph_off, Phdr_size);
    Program_header p;
    if (!read_program_header(ph, p))
      return fail(error, "program headers outside the image", ph_off);
    if (p.type == Pt_null)
      continue;

    if (!img.contains(p.offset, p.filesz))
      return fail(error, "segment outside the image", ph_off);
    if (p.type == Pt_load) {
      if (p.filesz > p.memsz)
        return fail(error, "segment larger in the file than in memory", ph_off);
      if (p.memsz > 0 && (p.memsz - 1 > ~0ull - p.paddr || p.memsz - 1 > ~0ull - p.vaddr))
        return fail(error, "segment address range wraps", ph_off);
    }

    int const r = visit(ph_off, p);
    if (r != 0) {
      *error = Parse_error{};
      return r;
    }
  }
  *error = Parse_error{};
  return 0;
}

} // namespace

int32_t Elf::walk(Byte_view img, Program_header_visitor visit, void *context, Parse_error *error,
                  uint64_t *entry)
{
  return walk_headers(
    img, [&](uint64_t at, Program_header const &p) { return visit(context, at, p); }, error,
    entry);
}

int32_t Elf_detail::scan(Section_handler handler, void *context, Parse_error *error,
                         uint64_t *entry)
{
  Module const &mod = *static_cast<Module const *>(context);
  Byte_view const img = mod.end > mod.start ? Byte_view::at(mod.start, mod.end - mod.start)
                                            : Byte_view();
  return walk_headers(
    img,
    [handler, context](uint64_t, Program_header const &p) {
      return handler(context, p.offset, p.filesz, p.paddr, p.vaddr, p.memsz, p.align,
                     flag_word(p.type, p.flags));
    },
    error, entry);
}

// A handler for scan: returning 1 ends the walk at the first segment of the wanted kind. Without a
// match, phys and mem_size stay as the caller set them.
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
