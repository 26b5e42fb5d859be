#include "dt/dt_name.h"
#include "lib/word_scan.h"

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

size_t Dt_name::offsets_in(Byte_view block, uint32_t *out, size_t cap) const
{
  // The name's NUL ends every match, and no other NUL lies in one: after a
  // NUL at z the next match can only end at a NUL past z + len. So each
  // step looks for the first NUL from there on (a word at a time while
  // whole words are left) and tests the name before it, by its first word
  // in most cases. The members in locals: the stores to out could
  // otherwise stand for stores into them.
  uint64_t const len = _len, head = _word[0], mask = _first_mask;
  bool const decided_by_head = _len < 8;
  size_t found = 0;
  auto nul_at = [&](uint64_t z) __attribute__((always_inline)) {
    uint64_t const o = z - len;
    uint64_t w = 0;
    bool const whole = block.le64(o).get(w);
    if (whole && ((w ^ head) & mask))
      return;
    uint8_t next = 1;
    if (!(whole && decided_by_head) && !(prefix_at(block, o, &next) && next == 0))
      return;
    if (found < cap)
      out[found] = static_cast<uint32_t>(o);
    ++found;
  };
  uint64_t pos = len;
  for (uint64_t w = 0; block.le64(pos).get(w);) {
    if (uint64_t const z = Word_scan::zero_bytes(w)) {
      uint64_t const nul = pos + Word_scan::first_marked(z);
      nul_at(nul);
      pos = nul + len + 1;
    } else {
      pos += 8;
    }
  }
  for (uint8_t b = 1; block.u8(pos).get(b); ++pos)
    if (b == 0) {
      nul_at(pos);
      pos += len;
    }
  return found;
}
