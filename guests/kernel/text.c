/*
 * Scans strings and bytes in place: arg() finds a word through str_len() and str_eq_n() and
 * returns a pointer into the caller's command line, from which parse_num() can read on.
 */
#include "text.h"

size_t str_len(char const *s)
{
  size_t n = 0;
  while (s[n])
    ++n;
  return n;
}

int str_eq_n(char const *a, char const *b, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return 0;
  return 1;
}

uint64_t parse_num(char const *s, char const **end)
{
  uint64_t v = 0;
  unsigned base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  for (;; ++s) {
    unsigned d;
    if (*s >= '0' && *s <= '9')
      d = (unsigned)(*s - '0');
    else if (base == 16 && *s >= 'a' && *s <= 'f')
      d = (unsigned)(*s - 'a' + 10);
    else if (base == 16 && *s >= 'A' && *s <= 'F')
      d = (unsigned)(*s - 'A' + 10);
    else
      break;
    /* Overflow wraps modulo 2^64; without a digit the result stays 0. */
    v = v * base + d;
  }
  if (end)
    *end = s;
  return v;
}

char const *arg(char const *cmdline, char const *key)
{
  size_t const n = str_len(key);
  for (char const *p = cmdline; p && *p; ++p) {
    /* A word starts the line or follows a space, so "fb" is not found inside "nofb=1". */
    if (p != cmdline && p[-1] != ' ')
      continue;
    /* key has no NUL among its n bytes, so the comparison cannot run past the end of cmdline. */
    if (!str_eq_n(p, key, n))
      continue;
    if (p[n] == '=')
      return p + n + 1;
    if (p[n] == ' ' || p[n] == 0)
      return p + n;
  }
  return 0;
}

uint32_t crc32(uint8_t const *p, uint64_t n)
{
  static uint32_t table[256];
  /* Entry 1 is non-zero once the table is built and so marks it as done; entry 0 is 0 either way. */
  if (!table[1])
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  uint32_t c = 0xffffffffu;
  for (uint64_t i = 0; i < n; ++i)
    c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}
