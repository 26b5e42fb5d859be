/*
 * Checks the signatures a PE32+ image begins with and notes where its headers lie; the section
 * lookup then walks the table those offsets lead to.
 */
#include "boot_image/pe_headers.h"

#include <string.h>

namespace Pe {

namespace {

enum : uint64_t {
  Dos_pe_offset = 0x3c,
  Coff_sections = 2, Coff_optional_size = 16, Coff_size = 20,
  Opt_magic = 0,
};
enum : uint32_t { Pe_signature = 0x00004550 };  // "PE\0\0"
enum : uint16_t { Mz = 0x5a4d, Pe32_plus = 0x20b };

} // namespace

char const not_pe[] = "not a PE image";
char const not_pe32_plus[] = "not a PE32+ image";

Parsed<Headers> read_headers(Byte_view image)
{
  Headers out;
  uint16_t mz = 0, magic = 0;
  uint32_t pe = 0, signature = 0;
  if (!image.le16(0).get(mz) || mz != Mz || !image.le32(Dos_pe_offset).get(pe))
    return Parse_error{not_pe, 0};
  if (!image.le32(pe).get(signature) || signature != Pe_signature)
    return Parse_error{not_pe, pe};
  // Widened before adding, so a pe near 2^32 cannot wrap to a small offset; a pe of 0x80 gives
  // coff 0x84 and optional 0x98.
  out.coff = uint64_t{pe} + 4;
  out.optional = out.coff + Coff_size;
  if (!image.le16(out.coff + Coff_sections).get(out.sections)
      || !image.le16(out.coff + Coff_optional_size).get(out.optional_size)
      || !image.le16(out.optional + Opt_magic).get(magic) || magic != Pe32_plus)
    return Parse_error{not_pe32_plus, out.coff};
  return out;
}

bool find_section(Byte_view image, Headers const &h, char const *name, Section &out)
{
  // NUL-padded like the table's names, so all 8 bytes are compared and ".data" does not match
  // ".data1".
  char want[8] = {};
  memcpy(want, name, strnlen(name, sizeof(want)));
  for (unsigned i = 0; i < h.sections; ++i) {
    uint64_t const s = h.section_table() + uint64_t{i} * Sect_size;
    Byte_view const header = image.sub(s, Sect_size);
    // Later headers lie further out still, so the search ends at the first that leaves the image.
    if (header.size() != Sect_size)
      return false;
    if (memcmp(header.data(), want, sizeof(want)) != 0)
      continue;
    out.header = s;
    return header.le32(Sect_vaddr).get(out.vaddr) && header.le32(Sect_vsize).get(out.vsize)
           && header.le32(Sect_raw_size).get(out.raw_size)
           && header.le32(Sect_raw_ptr).get(out.raw_ptr);
  }
  return false;
}

} // namespace Pe
