// One pass over the format: literal runs are copied as they come, each
// conversion is read (flags, width, precision, length), its digits are
// made right to left in a small buffer and the field is laid out around
// them. Every store checks the room left, so a text that does not fit ends
// the call instead of being cut.
#include "lib/text_format.h"
#include "lib/page.h"
#include "lib/word_scan.h"

#include <stdint.h>

namespace {

using Text_digits::decimal_digits;
using Text_digits::hex_digits;
using Text_digits::hex_words;

enum Flag : unsigned { Left = 1, Zero = 2, Plus = 4, Space = 8, Alt = 16 };
enum class Length { Char, Short, Int, Long };

// Widths and precisions beyond this cannot fit any buffer the loader has.
constexpr int Max_field = 0xffff;

// The output position travels by value and comes back from each step,
// null once the room is used up, so it stays in a register: a pointer in
// memory would be reloaded after every character stored through it.
inline char *fill(char *p, char const *end, char c, size_t n)
{
  if (!p || n > static_cast<size_t>(end - p))
    return nullptr;
  for (size_t i = 0; i < n; ++i)
    p[i] = c;
  return p + n;
}

inline char *put(char *p, char const *end, char const *s, size_t n)
{
  if (!p || n > static_cast<size_t>(end - p))
    return nullptr;
  for (size_t i = 0; i < n; ++i)
    p[i] = s[i];
  return p + n;
}

// Eight bytes of the format from f on, in one load, when they lie in f's
// page: that page is readable, whatever follows the format's end in it.
// The load reaches past the format's NUL, which the address sanitizer
// would take for an overflow.
__attribute__((no_sanitize_address)) inline bool format_word(char const *f, uint64_t &w)
{
  typedef uint64_t Unaligned __attribute__((may_alias, aligned(1)));
  if ((reinterpret_cast<uintptr_t>(f) & (Page_size - 1)) > Page_size - 8)
    return false;
  w = *reinterpret_cast<Unaligned const *>(f);
  return true;
}

// A decimal field: digits of the format until the first other character;
// false when it grows past Max_field.
bool read_number(char const *&f, int &value)
{
  int v = 0;
  while (*f >= '0' && *f <= '9') {
    v = v * 10 + (*f++ - '0');
    if (v > Max_field)
      return false;
  }
  value = v;
  return true;
}

// A field, laid out: padding, prefix, zeros, body, or the padding after.
char *emit(char *p, char const *end, unsigned flags, int width, char const *prefix,
           size_t prefix_len, size_t zeros, char const *body, size_t len)
{
  size_t const total = prefix_len + zeros + len;
  size_t const pad = static_cast<size_t>(width) > total ? static_cast<size_t>(width) - total : 0;
  if (!(flags & Left))
    p = fill(p, end, ' ', pad);
  p = put(p, end, prefix, prefix_len);
  p = fill(p, end, '0', zeros);
  p = put(p, end, body, len);
  if (flags & Left)
    p = fill(p, end, ' ', pad);
  return p;
}

} // namespace

char *put_decimal(char *p, uint64_t v)
{
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v >= 100000000)
    return put_decimal(p, v, Text_digits::decimal_digits(v));
  uint64_t const digits = Text_digits::decimal8(static_cast<uint32_t>(v));
  // The leading zeros are the lowest bytes equal to '0'; the last digit
  // always counts.
  uint64_t const nonzero = (digits ^ (Word_scan::ones * '0')) | (uint64_t{1} << 56);
  unsigned const lead = static_cast<unsigned>(__builtin_ctzll(nonzero)) & ~7u;
  uint64_t const shown = digits >> lead;
  __builtin_memcpy(p, &shown, 8);
  return p + 8 - lead / 8;
}

char *format_number(char *p, char const *end, uint64_t v, bool hex, bool negative, int width,
                    bool zero)
{
  size_t const n = hex ? hex_digits(v) : decimal_digits(v);
  size_t const total = n + negative;
  size_t const pad = static_cast<size_t>(width) > total ? static_cast<size_t>(width) - total : 0;
  if (!p || pad + total > static_cast<size_t>(end - p))
    return nullptr;
  if (!zero)
    for (size_t i = 0; i < pad; ++i)
      *p++ = ' ';
  if (negative)
    *p++ = '-';
  if (zero)
    for (size_t i = 0; i < pad; ++i)
      *p++ = '0';
  if (hex)
    return format_hex(p, end, v);
  return put_decimal(p, v, n);
}

char *format_hex(char *p, char const *end, uint64_t v)
{
  size_t const n = hex_digits(v);
  if (!p || n > static_cast<size_t>(end - p))
    return nullptr;
  if (end - p >= 16) {
    hex_words(p, v, n);
    return p + n;
  }
  char *d = p + n;
  do { *--d = "0123456789abcdef"[v & 15]; v >>= 4; } while (d != p);
  return p + n;
}

int format_text(char *buf, size_t size, char const *fmt, va_list args)
{
  if (size == 0)
    return -1;
  char *p = buf;
  char const *const end = buf + size - 1;  // where the NUL goes at the latest
  char const *f = fmt;
  // '%' in every byte, held in a register: left to itself the compiler
  // builds the pattern anew, in four instructions, for every step below.
  uint64_t percents = Word_scan::ones * '%';
  asm("" : "+r"(percents));
  for (;;) {
    // The literal run up to the next conversion or the end, eight bytes
    // a step while there is room for them; the byte that ends the run is
    // left to the loop after.
    for (uint64_t w; end - p >= 8 && format_word(f, w);) {
      __builtin_memcpy(p, &w, 8);
      if (uint64_t const z = Word_scan::zero_bytes(w) | Word_scan::zero_bytes(w ^ percents)) {
        unsigned const k = Word_scan::first_marked(z);
        p += k;
        f += k;
        break;
      }
      p += 8;
      f += 8;
    }
    char c;
    while ((c = *f) != '%') {
      if (!c) {
        *p = 0;
        return static_cast<int>(p - buf);
      }
      if (p == end)
        return -1;
      *p++ = c;
      ++f;
    }
    ++f;

    // The forms most messages use, straight to their digits: d, u and x,
    // int or long, with no flag but '0' and a width of up to two digits.
    {
      char const *g = f;
      bool const zero = *g == '0';
      g += zero;
      int width = 0;
      if (*g >= '1' && *g <= '9') {
        width = *g++ - '0';
        if (*g >= '0' && *g <= '9')
          width = width * 10 + (*g++ - '0');
      }
      bool const wide = *g == 'l';
      if (wide && *++g == 'l')
        ++g;
      char const k = *g;
      if (k == 'x' || k == 'u') {
        uint64_t const v = wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
        if (!(p = format_number(p, end, v, k == 'x', false, width, zero)))
          return -1;
        f = g + 1;
        continue;
      }
      if (k == 'd') {
        int64_t const v = wide ? va_arg(args, long long) : va_arg(args, int);
        uint64_t const magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if (!(p = format_number(p, end, magnitude, false, v < 0, width, zero)))
          return -1;
        f = g + 1;
        continue;
      }
    }

    // Flags all sort at or below '0', the characters that usually follow
    // (digits, lengths, conversions) above it.
    unsigned flags = 0;
    for (; *f <= '0'; ++f) {
      if (*f == '-') flags |= Left;
      else if (*f == '0') flags |= Zero;
      else if (*f == '+') flags |= Plus;
      else if (*f == ' ') flags |= Space;
      else if (*f == '#') flags |= Alt;
      else break;
    }

    int width = 0;
    if (*f == '*') {
      ++f;
      int const w = va_arg(args, int);
      if (w < -Max_field || w > Max_field)
        return -1;
      if (w < 0) {
        flags |= Left;
        width = -w;
      } else {
        width = w;
      }
    } else if (*f <= '9' && !read_number(f, width)) {
      return -1;
    }

    int precision = -1;
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        ++f;
        int const p = va_arg(args, int);
        if (p > Max_field)
          return -1;
        precision = p < 0 ? -1 : p;
      } else if (!read_number(f, precision)) {
        return -1;
      }
    }

    Length len = Length::Int;
    switch (*f) {
    case 'h':
      ++f;
      len = Length::Short;
      if (*f == 'h') {
        ++f;
        len = Length::Char;
      }
      break;
    case 'l':
      ++f;
      len = Length::Long;
      if (*f == 'l')
        ++f;
      break;
    case 'z': case 'j': case 't':
      ++f;
      len = Length::Long;
      break;
    default:
      break;
    }

    // The integers as 64 bits, cut to their length first.
    uint64_t v;
    bool negative = false;
    unsigned base = 16;
    char const *digits = "0123456789abcdef";
    char const conv = *f++;
    switch (conv) {
    case '%':
      // Only the bare form: flags or fields on it print differently
      // from one library to the next.
      if (f[-2] != '%' || p == end)
        return -1;
      *p++ = '%';
      continue;
    case 'c': {
      if ((flags & Zero) || precision >= 0 || len != Length::Int)
        return -1;
      char const ch = static_cast<char>(va_arg(args, int));
      if (!(p = emit(p, end, flags, width, nullptr, 0, 0, &ch, 1)))
        return -1;
      continue;
    }
    case 's': {
      if ((flags & Zero) || len != Length::Int)
        return -1;
      char const *s = va_arg(args, char const *);
      if (!s)
        s = "(null)";
      size_t n = 0;
      if (precision < 0)
        while (s[n])
          ++n;
      else
        while (n < static_cast<size_t>(precision) && s[n])
          ++n;
      if (!width) {
        if (!(p = put(p, end, s, n)))
          return -1;
      } else if (!(p = emit(p, end, flags, width, nullptr, 0, 0, s, n))) {
        return -1;
      }
      continue;
    }
    case 'p':
      v = reinterpret_cast<uintptr_t>(va_arg(args, void *));
      flags |= Alt;
      break;
    case 'd': case 'i': {
      int64_t sv;
      switch (len) {
      case Length::Char: sv = static_cast<signed char>(va_arg(args, int)); break;
      case Length::Short: sv = static_cast<short>(va_arg(args, int)); break;
      case Length::Int: sv = va_arg(args, int); break;
      default: sv = va_arg(args, long long); break;
      }
      negative = sv < 0;
      v = negative ? 0 - static_cast<uint64_t>(sv) : static_cast<uint64_t>(sv);
      base = 10;
      break;
    }
    case 'u': case 'o': case 'x': case 'X':
      switch (len) {
      case Length::Char: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
      case Length::Short: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
      case Length::Int: v = va_arg(args, unsigned); break;
      default: v = va_arg(args, unsigned long long); break;
      }
      if (conv == 'u')
        base = 10;
      else if (conv == 'o')
        base = 8;
      else if (conv == 'X')
        digits = "0123456789ABCDEF";
      break;
    default:
      return -1;
    }

    // The digits are counted first, so the whole field is checked against
    // the room once and its digits are made in place, right to left.
    // Precision 0 prints no digits for the value 0.
    size_t n = 0;
    if (v || precision != 0) {
      if (base == 10)
        n = decimal_digits(v);
      else if (base == 16)
        n = hex_digits(v);
      else
        n = (66 - static_cast<unsigned>(__builtin_clzll(v | 1))) / 3;
    }

    char prefix[2];
    size_t prefix_len = 0;
    if (conv == 'd' || conv == 'i') {
      if (negative)
        prefix[prefix_len++] = '-';
      else if (flags & Plus)
        prefix[prefix_len++] = '+';
      else if (flags & Space)
        prefix[prefix_len++] = ' ';
    } else if (base == 16 && (flags & Alt) && v) {
      prefix[prefix_len++] = '0';
      prefix[prefix_len++] = conv == 'X' ? 'X' : 'x';
    }

    size_t zeros = precision > static_cast<int>(n) ? static_cast<size_t>(precision) - n : 0;
    // The alternative octal form starts with a zero digit.
    if (base == 8 && (flags & Alt) && !zeros && (v || !n))
      zeros = 1;
    if ((flags & Zero) && !(flags & Left) && precision < 0
        && static_cast<size_t>(width) > prefix_len + zeros + n)
      zeros = static_cast<size_t>(width) - prefix_len - n;
    size_t const total = prefix_len + zeros + n;
    size_t const pad = static_cast<size_t>(width) > total ? static_cast<size_t>(width) - total : 0;
    if (pad + total > static_cast<size_t>(end - p))
      return -1;

    if (pad | prefix_len | zeros) {
      if (!(flags & Left))
        p = fill(p, end, ' ', pad);
      p = put(p, end, prefix, prefix_len);
      p = fill(p, end, '0', zeros);
    }
    char *const first = p;
    p += n;
    char *d = p;
    if (base == 16)
      while (d != first) { *--d = digits[v & 15]; v >>= 4; }
    else if (base == 10) {
      if (n)
        put_decimal(first, v, n);
    }
    else
      while (d != first) { *--d = static_cast<char>('0' + (v & 7)); v >>= 3; }
    if (flags & Left)
      p = fill(p, end, ' ', pad);
  }
}
