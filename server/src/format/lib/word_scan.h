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

// Offset of the first byte that mark marks among the n bytes from s (n
// not 0), or n when none is: the memory routines' searches. mark(word,
// before) returns the word's marks (as zero_bytes does) with the bytes
// that before has all ones in set apart; those are the bytes of the first
// word that lie before s. Whole aligned words are read, from the one that
// holds s to the one that holds its last byte or the byte found, so no
// read reaches into a page the bytes do not touch. With no limit (strlen,
// strchr) n is all ones.
template <typename Mark>
__attribute__((always_inline)) inline size_t find_marked(void const *s, size_t n, Mark mark)
{
  typedef uint64_t Word __attribute__((may_alias));
  uintptr_t const start = reinterpret_cast<uintptr_t>(s);
  uintptr_t w = start & ~uintptr_t{7};
  uint64_t const before = ~(~uint64_t{0} << ((start * 8) & 63));
  uint64_t z = mark(*reinterpret_cast<Word const *>(w), before);
  while (!z) {
    w += 8;
    if (w - start >= n)
      return n;
    z = mark(*reinterpret_cast<Word const *>(w), uint64_t{0});
  }
  size_t const at = w - start + first_marked(z);
  return at < n ? at : n;
}

// The first byte equal to b (memchr, strlen, strnlen).
__attribute__((always_inline)) inline size_t find(void const *s, uint8_t b, size_t n)
{
  uint64_t const pattern = ones * b;
  return find_marked(s, n, [pattern](uint64_t w, uint64_t before) {
    return zero_bytes((w ^ pattern) | before);
  });
}

// The first byte equal to b or 0, with no limit (strchr): each test has
// the bytes before the start set apart on its own, as one value cannot be
// apart from both when b is 0xff.
__attribute__((always_inline)) inline size_t find_or_nul(void const *s, uint8_t b)
{
  uint64_t const pattern = ones * b;
  return find_marked(s, ~size_t{0}, [pattern](uint64_t w, uint64_t before) {
    return zero_bytes((w ^ pattern) | before) | zero_bytes(w | before);
  });
}

} // namespace Word_scan
