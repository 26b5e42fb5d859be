/*
 * Searches a byte buffer for the image-info magic, accepting only places where a whole record
 * still fits.
 */
#include "boot_image/image_info.h"

#include <string.h>

namespace Image_info {

int64_t find(Byte_view bytes)
{
  // Keeps the subtraction below from wrapping.
  if (bytes.size() < Size)
    return -1;
  uint8_t const *const begin = bytes.data();
  uint8_t const *const last = begin + (bytes.size() - Size);
  for (uint8_t const *p = begin; p <= last;) {
    auto const *hit = static_cast<uint8_t const *>(memchr(p, Magic[0], last - p + 1));
    if (!hit)
      return -1;
    if (memcmp(hit, Magic, Magic_len) == 0)
      return hit - begin;
    // Resuming one byte on finds a magic that overlaps a false start.
    p = hit + 1;
  }
  return -1;
}

} // namespace Image_info
