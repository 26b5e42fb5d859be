#include "loader_image.h"
#include "lib/bytes.h"

extern "C" char _text[], _loader_end[];

uint64_t loader_image_start() { return reinterpret_cast<uint64_t>(_text); }
uint64_t loader_image_end() { return reinterpret_cast<uint64_t>(_loader_end); }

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

uint64_t loaded_image_end()
{
  // The firmware allocated and filled SizeOfImage bytes from the start
  // (the image builder grows it by the area). A header that does not say
  // more than the loader itself leaves only the loader.
  uint64_t const start = loader_image_start();
  uint64_t const own = loader_image_end() - start;
  Byte_view const head = Byte_view::at(start, own);
  uint32_t pe = 0, signature = 0, size = 0;
  if (head.le32(Dos_pe_offset).get(pe) && head.le32(pe).get(signature)
      && signature == Pe_signature && head.le32(pe + Optional_header + Size_of_image).get(size)
      && size > own)
    return start + size;
  return start + own;
}
