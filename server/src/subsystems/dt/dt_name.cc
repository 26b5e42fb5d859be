#include "dt/dt_name.h"

bool Dt_name::prefix_at(Byte_view block, uint64_t off, uint8_t *next) const
{
  // The whole words of the name, then the word that holds its last bytes
  // (none for a length of 8 or 16) and the byte after them.
  size_t k = 0;
  for (; k < Inline; k += 8) {
    uint64_t w = 0;
    if (!block.le64(off + k).get(w))
      return bytes_at(block, off, k, next);
    size_t const rest = _len - k;
    if (rest >= 8) {
      if (w != _word[k / 8])
        return false;
      continue;
    }
    uint64_t const mask = (uint64_t{1} << (8 * rest)) - 1;
    if ((w ^ _word[k / 8]) & mask)
      return false;
    *next = static_cast<uint8_t>(w >> (8 * rest));
    return true;
  }
  return bytes_at(block, off, k, next);
}

bool Dt_name::bytes_at(Byte_view block, uint64_t off, size_t k, uint8_t *next) const
{
  for (; k < _len; ++k) {
    uint8_t b = 0;
    uint8_t const want = k < Inline ? static_cast<uint8_t>(_word[k / 8] >> (8 * (k % 8)))
                                    : static_cast<uint8_t>(_text[k]);
    if (!block.u8(off + k).get(b) || b != want)
      return false;
  }
  return block.u8(off + k).get(*next);
}
