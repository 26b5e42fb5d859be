#include "pe_image.h"

#include "boot_image/pe_headers.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"


bool parse_pe(Byte_view f, Pe_image &pe, std::string &error, Pe_tail tail)
{
  Parsed<Pe::Headers> const headers = Pe::read_headers(f);
  if (!headers.ok()) {
    error = headers.error().what;
    return false;
  }
  Pe::Headers const h = headers.value();
  pe.size_of_image_off = h.optional + Pe::Opt_size_of_image;
  if (!f.le32(pe.size_of_image_off).get(pe.size_of_image)) {
    error = Pe::not_pe32_plus;
    return false;
  }

  uint16_t const nsect = h.sections;
  uint64_t const table = h.section_table();
  if (!f.contains(table, uint64_t{nsect} * Pe::Sect_size)) {
    error = "section table outside the file";
    return false;
  }
  uint64_t highest_end = 0;
  for (unsigned i = 0; i < nsect; ++i) {
    uint64_t const s = table + uint64_t{i} * Pe::Sect_size;
    uint32_t vaddr = 0, vsize = 0;
    if (!f.le32(s + Pe::Sect_vaddr).get(vaddr) || !f.le32(s + Pe::Sect_vsize).get(vsize)) {
      error = "section table outside the file";
      return false;
    }
    if (vaddr + uint64_t{vsize} > highest_end)
      highest_end = vaddr + uint64_t{vsize};
  }
  Pe::Section data;
  if (!Pe::find_section(f, h, ".data", data)) {
    error = "no .data section";
    return false;
  }
  pe.data_header_off = data.header;
  pe.data_vaddr = data.vaddr;
  pe.data_vsize = data.vsize;
  pe.data_raw_size = data.raw_size;
  pe.data_raw_ptr = data.raw_ptr;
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
  Bytes::put_le32(&file[pe.data_header_off + Pe::Sect_vsize], pe.data_vsize + extra);
  Bytes::put_le32(&file[pe.data_header_off + Pe::Sect_raw_size], pe.data_raw_size + extra);
}
