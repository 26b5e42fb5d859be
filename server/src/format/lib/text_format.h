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

#include "lib/page.h"
#include "lib/word_scan.h"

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
// them (the console's lines): whole words or vectors are stored, and the
// bytes after the digits are overwritten up to the end of the last one.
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

// The vectors the digits are made in: sixteen bytes, or two words.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint64_t Words2 __attribute__((vector_size(16)));

// The sixteen hexadecimal digits of v, the most significant first: each
// byte of v split into its two nibbles, side by side, and all sixteen
// turned into '0'-'9' or 'a'-'f' at once, a dozen vector instructions on
// the board where a digit at a time costs four or five each.
inline Bytes16 hex16(uint64_t v)
{
  Bytes16 const bytes = reinterpret_cast<Bytes16>(Words2{__builtin_bswap64(v), 0});
  Bytes16 const high = bytes >> 4, low = bytes & 15;
  Bytes16 const nibbles = __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20,
                                                  5, 21, 6, 22, 7, 23);
  Bytes16 const letters = reinterpret_cast<Bytes16>(nibbles > 9) & ('a' - '0' - 10);
  return nibbles + '0' + letters;
}

// The n digits of v (1 <= n <= 16), written as one 16-byte store: the
// bytes after them up to p + 16 are overwritten too, so the caller makes
// sure that they lie in the buffer, where the text's later bytes or its
// NUL replace them.
inline void hex_words(char *p, uint64_t v, size_t n)
{
  Bytes16 const digits = hex16(v << (64 - 4 * n));
  __builtin_memcpy(p, &digits, 16);
}

// Four times the number of v's leading zero digits in base 16 (at most 60:
// 0 has one digit), the shift that puts its first digit at the top.
inline unsigned hex_lead_bits(uint64_t v)
{
  return static_cast<unsigned>(__builtin_clzll(v | 1)) & 60;
}

} // namespace Text_digits

// v as %lx at p, the 16 bytes from p written; returns the end of the
// digits.
inline char *put_hex(char *p, uint64_t v)
{
  unsigned const lead = Text_digits::hex_lead_bits(v);
  Text_digits::Bytes16 const digits = Text_digits::hex16(v << lead);
  __builtin_memcpy(p, &digits, 16);
  return p + 16 - lead / 4;
}

// v as %Nlx, or as %0Nlx with Pad '0' (N = Width, 1 to 16), at p: at least
// Width characters, the digits right-aligned. The 16 bytes from p are
// written (a longer v has at most 16 digits); returns the end of the field.
template <size_t Width, char Pad = ' '>
inline char *put_hex_field(char *p, uint64_t v)
{
  static_assert(Width > 0 && Width <= 16 && (Pad == ' ' || Pad == '0'));
  constexpr unsigned Most = 64 - 4 * Width;
  // Shifted to the larger of Width and its own count of digits, v leads
  // with the zeros that pad it; with Pad ' ' those take spaces instead.
  unsigned const lead = Text_digits::hex_lead_bits(v);
  unsigned const shift = lead < Most ? lead : Most;
  Text_digits::Bytes16 digits = Text_digits::hex16(v << shift);
  if constexpr (Pad == ' ') {
    Text_digits::Bytes16 const places = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Text_digits::Bytes16 const pads =
      reinterpret_cast<Text_digits::Bytes16>(places < static_cast<uint8_t>((lead - shift) / 4));
    digits = (digits & ~pads) | (pads & ' ');
  }
  __builtin_memcpy(p, &digits, 16);
  return p + 16 - shift / 4;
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

namespace Text_digits {

typedef uint32_t Words4 __attribute__((vector_size(16)));
typedef uint16_t Halves8 __attribute__((vector_size(16)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

// The eight decimal digits of v < 10^8, the most significant in the
// lowest byte, leading zeros included: v split into two halves of four
// digits, both halves into pairs, all four pairs into digits at once in
// vector lanes, each step a multiply by a reciprocal that is exact in its
// range (checked by the tests for every step's largest value).
inline uint64_t decimal8(uint32_t v)
{
  uint32_t const high = static_cast<uint32_t>((uint64_t{v} * 3518437209u) >> 45);  // v / 10^4
  uint64_t const low = v - high * 10000;
  Words4 const halves = reinterpret_cast<Words4>(Words2{high | low << 32, 0});
  Words4 const hundreds = (halves * 5243) >> 19;  // / 100 below 43699
  Words4 const below_hundred = halves - hundreds * 100;
  // Four values below 100 in the even 16-bit lanes, in their order.
  Halves8 const pairs =
    reinterpret_cast<Halves8>(__builtin_shufflevector(hundreds, below_hundred, 0, 4, 1, 5));
  Halves8 const tens = (pairs * 103) >> 10;  // / 10 below 179
  Halves8 const ones = pairs - tens * 10;
  Halves8 const both = __builtin_shufflevector(tens, ones, 0, 8, 2, 10, 4, 12, 6, 14);
  Bytes8 const digits = __builtin_convertvector(both, Bytes8) + '0';
  uint64_t word;
  __builtin_memcpy(&word, &digits, 8);
  return word;
}

} // namespace Text_digits

// v as %lu at p (at most 20 bytes; 8 bytes are written for a v from 10 to
// below 10^8, the usual sizes and counts, whose digits are made at once).
// Out of line: the code of its fast path at every line's number would cost
// the loader's image more than the call costs the line.
char *put_decimal(char *p, uint64_t v);

// v as %0Nlu (N = Width) at p: at least Width digits, zeros before them;
// returns the end of the field (at most the larger of Width and 20 bytes).
// Two-digit fields of values below 100, the usual indices, are one pair;
// those of three digits, the indices from 100 on, a digit and a pair.
template <size_t Width>
inline char *put_decimal_field(char *p, uint64_t v)
{
  if constexpr (Width == 2) {
    if (v < 100) {
      __builtin_memcpy(p, &Text_digits::digit_pairs[2 * v], 2);
      return p + 2;
    }
    if (v < 1000) {
      uint32_t const hundreds = static_cast<uint32_t>(v) / 100;
      p[0] = static_cast<char>('0' + hundreds);
      __builtin_memcpy(p + 1, &Text_digits::digit_pairs[2 * (v - hundreds * 100)], 2);
      return p + 3;
    }
  }
  size_t const n = Text_digits::decimal_digits(v);
  size_t const zeros = Width > n ? Width - n : 0;
  for (size_t i = 0; i < zeros; ++i)
    p[i] = '0';
  return put_decimal(p + zeros, v, n);
}

namespace Text_digits {

// The length of the text at s up to its first NUL or stop byte, at most
// max, found eight bytes at a time, and with Copy those bytes copied to p
// as they are read (up to max + 7 bytes from p written). A word is read
// only when it lies in the page of its first byte, which is readable
// whatever follows the text there; the address sanitizer would take the
// bytes after the NUL for an overflow.
template <bool Copy>
__attribute__((no_sanitize_address)) inline size_t scan_text(char *p, char const *s, char stop,
                                                             size_t max)
{
  typedef uint64_t Unaligned __attribute__((may_alias, aligned(1)));
  size_t n = 0;
  while (n < max) {
    if ((reinterpret_cast<uintptr_t>(s + n) & (Page_size - 1)) <= Page_size - 8) {
      uint64_t const w = *reinterpret_cast<Unaligned const *>(s + n);
      if constexpr (Copy)
        __builtin_memcpy(p + n, &w, 8);
      if (uint64_t const z = Word_scan::zero_bytes(w) | Word_scan::bytes_equal(w, stop)) {
        n += Word_scan::first_marked(z);
        return n < max ? n : max;
      }
      n += 8;
    } else {
      char const c = s[n];
      if (!c || c == stop)
        return n;
      if constexpr (Copy)
        p[n] = c;
      ++n;
    }
  }
  return max;
}

} // namespace Text_digits

// The bytes of the text at s before its first NUL or stop byte, copied to
// p while fewer than max of them are found: returns their count, or max
// when there are at least max (what lies at p is then unspecified). Up to
// max + 7 bytes from p may be written.
inline size_t put_text_until(char *p, char const *s, char stop, size_t max)
{
  return Text_digits::scan_text<true>(p, s, stop, max);
}

// The length of the text at s up to its first NUL or stop byte, or max
// when it is longer.
inline size_t text_length_until(char const *s, char stop, size_t max = SIZE_MAX)
{
  return Text_digits::scan_text<false>(nullptr, s, stop, max);
}
