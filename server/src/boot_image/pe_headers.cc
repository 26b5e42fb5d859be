/*
 * Locates the COFF and optional headers of a PE32+ image through bounds-checked reads, and tells a
 * non-PE file from a PE of another format.
 */
#include "boot_image/pe_headers.h"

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

Check read_headers(Byte_view image, Headers &out)
{
  out = Headers{};
  uint16_t mz = 0, magic = 0;
  uint32_t pe = 0, signature = 0;
  if (!image.le16(0).get(mz) || mz != Mz || !image.le32(Dos_pe_offset).get(pe)
      || !image.le32(pe).get(signature) || signature != Pe_signature)
    return Check::Not_pe;
  // The signature takes four bytes: with pe 0x80, coff is 0x84 and optional 0x98.
  out.coff = uint64_t{pe} + 4;
  out.optional = out.coff + Coff_size;
  // On failure here out is already partly filled, so only Ok makes it usable.
  if (!image.le16(out.coff + Coff_sections).get(out.sections)
      || !image.le16(out.coff + Coff_optional_size).get(out.optional_size)
      || !image.le16(out.optional + Opt_magic).get(magic) || magic != Pe32_plus)
    return Check::Not_pe32_plus;
  return Check::Ok;
}

} // namespace Pe
