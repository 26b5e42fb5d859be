// Text output for the sample guests: everything goes through one
// character sink, so the root pager and the root task can print through
// the stand-in kernel's serial line without a driver of their own.
#pragma once

#include <stdint.h>

typedef void (*Putc_fn)(char c);

static inline void print_str(Putc_fn out, char const *s)
{
  while (*s)
    out(*s++);
}

static inline void print_hex(Putc_fn out, uint64_t v, int digits)
{
  print_str(out, "0x");
  for (int i = digits - 1; i >= 0; --i)
    out("0123456789abcdef"[(v >> (4 * i)) & 0xf]);
}

static inline void print_dec(Putc_fn out, uint64_t v)
{
  char buf[21];
  int n = 0;
  do {
    buf[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n)
    out(buf[--n]);
}

// Little-endian fields of records that may be unaligned.
static inline uint64_t rd_le(void const *p, int bytes)
{
  uint8_t const *b = (uint8_t const *)p;
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | b[i];
  return v;
}
