#include "pe_image.h"

#include "lib/bytes.h"

#include <string.h>

namespace {

enum : uint64_t {
  Dos_lfanew = 0x3c,
  Coff_sections = 2, Coff_opt_size = 16, Coff_size = 20,
  Opt_magic = 0, Opt_size_of_image = 56,
  Sect_size = 40, Sect_vsize = 8, Sect_vaddr = 12, Sect_raw_size = 16, Sect_raw_ptr = 20,
};
enum : uint16_t { Pe32_plus = 0x20b };

} // namespace

bool parse_pe(Byte_view f, Pe_image &pe, std::string &error, Pe_tail tail)
{
  uint32_t lfanew = 0, sig = 0;
  uint16_t mz = 0;
  if (!f.le16(0).get(mz) || mz != 0x5a4d || !f.le32(Dos_lfanew).get(lfanew)
      || !f.le32(lfanew).get(sig) || sig != 0x00004550) {
    error = "not a PE image";
    return false;
  }
  uint64_t const coff = uint64_t{lfanew} + 4;
  uint16_t nsect = 0, opt_size = 0, magic = 0;
  uint64_t const opt = coff + Coff_size;
  if (!f.le16(coff + Coff_sections).get(nsect) || !f.le16(coff + Coff_opt_size).get(opt_size)
      || !f.le16(opt + Opt_magic).get(magic) || magic != Pe32_plus
      || !f.le32(opt + Opt_size_of_image).get(pe.size_of_image)) {
    error = "not a PE32+ image";
    return false;
  }
  pe.size_of_image_off = opt + Opt_size_of_image;

  uint64_t const table = opt + opt_size;
  if (!f.contains(table, uint64_t{nsect} * Sect_size)) {
    error = "section table outside the file";
    return false;
  }
  uint64_t highest_end = 0;
  bool found = false;
  for (unsigned i = 0; i < nsect; ++i) {
    uint64_t const s = table + uint64_t{i} * Sect_size;
    uint32_t vaddr = 0, vsize = 0;
    if (!f.le32(s + Sect_vaddr).get(vaddr) || !f.le32(s + Sect_vsize).get(vsize)) {
      error = "section table outside the file";
      return false;
    }
    if (vaddr + uint64_t{vsize} > highest_end)
      highest_end = vaddr + uint64_t{vsize};
    if (memcmp(f.data() + s, ".data\0\0\0", 8) == 0) {
      found = true;
      pe.data_header_off = s;
      pe.data_vaddr = vaddr;
      pe.data_vsize = vsize;
      if (!f.le32(s + Sect_raw_size).get(pe.data_raw_size)
          || !f.le32(s + Sect_raw_ptr).get(pe.data_raw_ptr)) {
        error = "section table outside the file";
        return false;
      }
    }
  }
  if (!found) {
    error = "no .data section";
    return false;
  }
  if (pe.data_vaddr + uint64_t{pe.data_vsize} != highest_end
      || highest_end != pe.size_of_image || pe.data_raw_ptr != pe.data_vaddr
      || pe.data_raw_size != pe.data_vsize) {
    error = ".data is not the last section ending at the image size";
    return false;
  }
  bool const size_ok = tail == Pe_tail::None ? f.size() == pe.size_of_image
                                             : f.size() >= pe.size_of_image;
  if (!size_ok || pe.size_of_image % 4096 != 0) {
    error = "file size " + std::to_string(f.size()) + " is not the image size "
            + std::to_string(pe.size_of_image);
    return false;
  }
  return true;
}

void extend_pe(uint8_t *file, Pe_image const &pe, uint32_t extra)
{
  Bytes::put_le32(&file[pe.size_of_image_off], pe.size_of_image + extra);
  Bytes::put_le32(&file[pe.data_header_off + Sect_vsize], pe.data_vsize + extra);
  Bytes::put_le32(&file[pe.data_header_off + Sect_raw_size], pe.data_raw_size + extra);
}
