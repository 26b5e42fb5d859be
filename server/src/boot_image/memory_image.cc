#include "boot_image/memory_image.h"
#include "lib/bytes.h"

namespace {

// The PE header at the start of the image, as the firmware loaded it: the
// DOS header's pointer to the PE signature, then the file header, then the
// optional header with the size of the whole memory image.
enum : uint64_t {
  Dos_pe_offset = 0x3c,
  Pe_signature = 0x00004550,  // "PE\0\0"
  Optional_header = 24,
  Size_of_image = 56,
};

} // namespace

uint64_t memory_image_end(uint64_t start, uint64_t own)
{
  Byte_view const head = Byte_view::at(start, own);
  uint32_t pe = 0, signature = 0, size = 0;
  if (head.le32(Dos_pe_offset).get(pe) && head.le32(pe).get(signature)
      && signature == Pe_signature && head.le32(pe + Optional_header + Size_of_image).get(size)
      && size > own)
    return start + size;
  return start + own;
}
