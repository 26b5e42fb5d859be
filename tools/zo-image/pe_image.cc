/*
 * Accepts only a PE image whose .data section ends the image in memory and in the file alike, so
 * that growing it takes no more than three new header values. parse_pe checks that layout and
 * records where the fields lie; extend_pe then writes at those offsets without checking again.
 */
#include "pe_image.h"

#include "boot_image/pe_headers.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"


char const pe_size_mismatch[] = "file size is not the image size";

Parsed<Pe_image> parse_pe(Byte_view f, Pe_tail tail)
{
  Parsed<Pe::Headers> const headers = Pe::read_headers(f);
  if (!headers.ok())
    return headers.error();
  Pe::Headers const h = headers.value();
  Pe_image pe;
  pe.size_of_image_off = h.optional + Pe::Opt_size_of_image;
  if (!f.le32(pe.size_of_image_off).get(pe.size_of_image))
    return Parse_error{Pe::not_pe32_plus, pe.size_of_image_off};

  uint16_t const nsect = h.sections;
  uint64_t const table = h.section_table();
  if (!f.contains(table, uint64_t{nsect} * Pe::Sect_size))
    return Parse_error{"section table outside the file", table};
  uint64_t highest_end = 0;
  for (unsigned i = 0; i < nsect; ++i) {
    uint64_t const s = table + uint64_t{i} * Pe::Sect_size;
    uint32_t vaddr = 0, vsize = 0;
    if (!f.le32(s + Pe::Sect_vaddr).get(vaddr) || !f.le32(s + Pe::Sect_vsize).get(vsize))
      return Parse_error{"section table outside the file", s};
    // Summed in 64 bits, so a section running past 4 GiB cannot wrap to a small end and pass the
    // check below.
    if (vaddr + uint64_t{vsize} > highest_end)
      highest_end = vaddr + uint64_t{vsize};
  }
  Pe::Section data;
  if (!Pe::find_section(f, h, ".data", data))
    return Parse_error{"no .data section", table};
  pe.data_header_off = data.header;
  pe.data_vaddr = data.vaddr;
  pe.data_vsize = data.vsize;
  pe.data_raw_size = data.raw_size;
  pe.data_raw_ptr = data.raw_ptr;
  // With .data at 0x5000 and 0x3000 long, both the highest end and the image size must be 0x8000,
  // and its file offset 0x5000 too.
  if (pe.data_vaddr + uint64_t{pe.data_vsize} != highest_end
      || highest_end != pe.size_of_image || pe.data_raw_ptr != pe.data_vaddr
      || pe.data_raw_size != pe.data_vsize)
    return Parse_error{".data is not the last section ending at the image size", data.header};
  bool const size_ok = tail == Pe_tail::None ? f.size() == pe.size_of_image
                                             : f.size() >= pe.size_of_image;
  if (!size_ok || pe.size_of_image % 4096 != 0)
    return Parse_error{pe_size_mismatch, pe.size_of_image};
  return pe;
}

void extend_pe(uint8_t *file, Pe_image const &pe, uint32_t extra)
{
  // The new values come from pe, not from the file, so a second call with the same pe does not add
  // extra twice. The file's own length is the caller's to extend.
  Bytes::put_le32(&file[pe.size_of_image_off], pe.size_of_image + extra);
  Bytes::put_le32(&file[pe.data_header_off + Pe::Sect_vsize], pe.data_vsize + extra);
  Bytes::put_le32(&file[pe.data_header_off + Pe::Sect_raw_size], pe.data_raw_size + extra);
}
