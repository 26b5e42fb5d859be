#include "boot_image/memory_image.h"
#include "boot_image/pe_headers.h"
#include "lib/bytes.h"

uint64_t memory_image_end(uint64_t start, uint64_t own)
{
  // The PE header at the start of the image, as the firmware loaded it,
  // gives the size of the whole memory image.
  Byte_view const head = Byte_view::at(start, own);
  Parsed<Pe::Headers> const h = Pe::read_headers(head);
  uint32_t size = 0;
  if (h.ok() && head.le32(h.value().optional + Pe::Opt_size_of_image).get(size) && size > own)
    return start + size;
  return start + own;
}
