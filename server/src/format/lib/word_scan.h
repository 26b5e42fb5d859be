// Looking for a byte eight at a time: the usual test for a zero byte in a
// word, applied to the word xor the byte wanted in every place.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Word_scan {

constexpr uint64_t ones = 0x0101010101010101ull;
constexpr uint64_t highs = 0x8080808080808080ull;

// The zero bytes of w, as the high bit of each: exact up to the first zero
// byte (the borrow can only mark bytes above it), which is all a caller
// reads from it.
constexpr uint64_t zero_bytes(uint64_t w) { return (w - ones) & ~w & highs; }

// The bytes of w equal to b, marked the same way.
constexpr uint64_t bytes_equal(uint64_t w, uint8_t b) { return zero_bytes(w ^ (ones * b)); }

// Offset of the first marked byte in memory order, for a non-zero mark
// (the board and the host are little-endian).
inline unsigned first_marked(uint64_t z) { return static_cast<unsigned>(__builtin_ctzll(z)) >> 3; }

// Offset of the first byte equal to b among the n bytes from s (n not 0),
// or n when none is: the memory routines' search. Whole aligned words are
// read, from the one that holds s to the one that holds its last byte or
// the byte found, so no read reaches into a page the bytes do not touch;
// the bytes of the first word before s are set apart from b first (a mark
// is only exact up to the first byte that matches). With no limit (strlen)
// n is all ones.
__attribute__((always_inline)) inline size_t find(void const *s, uint8_t b, size_t n)
{
  typedef uint64_t Word __attribute__((may_alias));
  uintptr_t const start = reinterpret_cast<uintptr_t>(s);
  uintptr_t w = start & ~uintptr_t{7};
  uint64_t const pattern = ones * b;
  uint64_t const before = ~(~uint64_t{0} << ((start * 8) & 63));
  uint64_t z = zero_bytes((*reinterpret_cast<Word const *>(w) ^ pattern) | before);
  while (!z) {
    w += 8;
    if (w - start >= n)
      return n;
    z = zero_bytes(*reinterpret_cast<Word const *>(w) ^ pattern);
  }
  size_t const at = w - start + first_marked(z);
  return at < n ? at : n;
}

} // namespace Word_scan
