/*
 * Scans bytes for the image-info magic and, for a loader file, first narrows the scan to the raw
 * bytes of its .data section.
 */
#include "boot_image/image_info.h"
#include "boot_image/pe_headers.h"

#include <string.h>

namespace Image_info {

int64_t find(Byte_view bytes)
{
  if (bytes.size() < Size)
    return -1;
  uint8_t const *const begin = bytes.data();
  // The last start at which a whole record still fits: in 100 bytes, offset 4.
  uint8_t const *const last = begin + (bytes.size() - Size);
  for (uint8_t const *p = begin; p <= last;) {
    auto const *hit = static_cast<uint8_t const *>(memchr(p, Magic[0], last - p + 1));
    if (!hit)
      return -1;
    if (memcmp(hit, Magic, Magic_len) == 0)
      return hit - begin;
    p = hit + 1;
  }
  return -1;
}

int64_t find_in_loader(Byte_view file)
{
  Parsed<Pe::Headers> const h = Pe::read_headers(file);
  Pe::Section data;
  if (!h.ok() || !Pe::find_section(file, h.value(), ".data", data))
    return -1;
  Byte_view const bytes = file.sub(data.raw_ptr, data.raw_size);
  // A raw range that leaves the file comes back as an empty view.
  if (bytes.size() != data.raw_size)
    return -1;
  int64_t const at = find(bytes);
  return at < 0 ? -1 : at + int64_t{data.raw_ptr};
}

} // namespace Image_info
