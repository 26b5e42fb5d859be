#include "utf8.h"

#include <stdint.h>

size_t utf8_length(std::string_view s, size_t i)
{
  uint8_t const c = static_cast<uint8_t>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) { n = 2; cp = c & 0x1f; }
  else if (c >= 0xe0 && c <= 0xef) { n = 3; cp = c & 0x0f; }
  else if (c >= 0xf0 && c <= 0xf4) { n = 4; cp = c & 0x07; }
  else return 0;
  if (s.size() - i < n)
    return 0;
  for (size_t k = 1; k < n; ++k) {
    uint8_t const t = static_cast<uint8_t>(s[i + k]);
    if ((t & 0xc0) != 0x80)
      return 0;
    cp = (cp << 6) | (t & 0x3f);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff))
      || (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return n;
}
