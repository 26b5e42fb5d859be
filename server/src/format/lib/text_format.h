// printf-style formatting into a buffer, for the conversions the loader's
// messages use: flags "-0+ #", width and precision (digits or '*'),
// lengths hh h l ll z j t, conversions d i u o x X c s p and %%. It gives
// the C library's bytes for these (%p as the board's library prints it:
// like %#lx, so a null pointer is "0"), at a fraction of the cost of its
// general machinery.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Formats into buf (NUL-terminated) and returns the length. Returns -1,
// with buf's contents unspecified, when the text and its NUL do not fit in
// size bytes or the format holds anything outside the set above; the
// caller then formats through the C library, from its own copy of args.
int format_text(char *buf, size_t size, char const *fmt, va_list args);

// One number as %x (hex) or %u and %d print it in a field of at least
// width characters, padded with spaces or, with zero, with zeros after the
// sign, at p; returns the end of the field, null when it does not fit
// before end (or p is null). Up to 16 bytes after p may be written even
// for a shorter field, when they lie before end.
char *format_number(char *p, char const *end, uint64_t v, bool hex, bool negative, int width,
                    bool zero);

// The same for %x alone, its shortest path.
char *format_hex(char *p, char const *end, uint64_t v);

// Digits written in place, for callers that have counted the room for
// them (the console's lines): no test of their own.
namespace Text_digits {

// How many digits v has in base 16 or 10.
inline size_t hex_digits(uint64_t v)
{
  return (67 - static_cast<unsigned>(__builtin_clzll(v | 1))) / 4;
}

// The powers of ten that a uint64_t holds, 10^0 to 10^19.
inline constexpr uint64_t powers_of_ten[20] = {
  1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
  1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
  100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
  1000000000000000000ull, 10000000000000000000ull};

// From the bit length, without a loop: 1233 / 4096 lies just above
// log10(2), so t is the count of digits or one less, and one comparison
// with 10^t tells which (0 counts as 1).
inline size_t decimal_digits(uint64_t v)
{
  uint64_t const u = v | 1;
  size_t const t = ((64 - static_cast<unsigned>(__builtin_clzll(u))) * 1233u) >> 12;
  return t + (u >= powers_of_ten[t]);
}

// "00" to "99", for the digits two at a time.
inline constexpr char digit_pairs[201] =
  "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
  "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
  "8081828384858687888990919293949596979899";

// Eight hexadecimal digits of v, the most significant in the lowest byte:
// each nibble spread into a byte of its own, then all eight turned into
// '0'-'9' or 'a'-'f' at once.
inline uint64_t hex8(uint32_t v)
{
  uint64_t x = v;
  x = ((x & 0xffff0000ull) << 16) | (x & 0xffffull);
  x = ((x & 0x0000ff000000ff00ull) << 8) | (x & 0x000000ff000000ffull);
  x = ((x & 0x00f000f000f000f0ull) << 4) | (x & 0x000f000f000f000full);
  uint64_t const letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
  return __builtin_bswap64(x);
}

// The n digits of v, written as whole words: the bytes after them up to
// p + 16 are overwritten too, so the caller makes sure that they lie in
// the buffer, where the text's later bytes or its NUL replace them.
inline void hex_words(char *p, uint64_t v, size_t n)
{
  uint64_t const top = v << (64 - 4 * n);
  uint64_t const hi = hex8(static_cast<uint32_t>(top >> 32));
  __builtin_memcpy(p, &hi, 8);
  if (n > 8) {
    uint64_t const lo = hex8(static_cast<uint32_t>(top));
    __builtin_memcpy(p + 8, &lo, 8);
  }
}

} // namespace Text_digits

// v as %lx at p, the 16 bytes from p written; returns the end of the
// digits.
inline char *put_hex(char *p, uint64_t v)
{
  size_t const n = Text_digits::hex_digits(v);
  Text_digits::hex_words(p, v, n);
  return p + n;
}

// The n decimal digits of v (n from decimal_digits) at p; returns their
// end.
inline char *put_decimal(char *p, uint64_t v, size_t n)
{
  char *const last = p + n;
  char *d = last;
  while (v >= 100) {
    d -= 2;
    __builtin_memcpy(d, &Text_digits::digit_pairs[2 * (v % 100)], 2);
    v /= 100;
  }
  if (v >= 10) {
    d -= 2;
    __builtin_memcpy(d, &Text_digits::digit_pairs[2 * v], 2);
  } else {
    *--d = static_cast<char>('0' + v);
  }
  return last;
}

// v as %lu at p (at most 20 bytes).
inline char *put_decimal(char *p, uint64_t v)
{
  return put_decimal(p, v, Text_digits::decimal_digits(v));
}
