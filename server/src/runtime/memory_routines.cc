// memmove, memchr and strlen on the board. The C library's are built for
// size and take one byte per step; the device-tree copy and walk and the
// region lists' shifts get the loader's block move and word-wide scans
// instead. (memcpy and memset come with gnu-efi's start-up object and
// cannot be replaced; the bulk paths call Copy anyway.)
#include "lib/copy.h"

#include <stddef.h>
#include <stdint.h>

namespace {

typedef uint64_t Word __attribute__((may_alias));

constexpr uint64_t ones = 0x0101010101010101ull;
constexpr uint64_t highs = 0x8080808080808080ull;

// Whether a word holds a zero byte.
inline bool has_zero(uint64_t w) { return (w - ones) & ~w & highs; }

inline bool aligned(void const *p) { return !(reinterpret_cast<uintptr_t>(p) & 7); }

} // namespace

extern "C" void *memmove(void *dst, void const *src, size_t n)
{
  Copy::move(dst, src, n);
  return dst;
}

extern "C" void *memchr(void const *s, int c, size_t n)
{
  auto const *p = static_cast<unsigned char const *>(s);
  unsigned char const b = static_cast<unsigned char>(c);
  for (; n && !aligned(p); --n, ++p)
    if (*p == b)
      return const_cast<unsigned char *>(p);
  uint64_t const pattern = ones * b;
  for (; n >= 8 && !has_zero(*reinterpret_cast<Word const *>(p) ^ pattern); n -= 8)
    p += 8;
  for (; n; --n, ++p)
    if (*p == b)
      return const_cast<unsigned char *>(p);
  return nullptr;
}

// Whole aligned words after the head: an aligned word never reaches into a
// page the string does not touch.
extern "C" size_t strlen(char const *s)
{
  char const *p = s;
  for (; !aligned(p); ++p)
    if (!*p)
      return static_cast<size_t>(p - s);
  while (!has_zero(*reinterpret_cast<Word const *>(p)))
    p += 8;
  while (*p)
    ++p;
  return static_cast<size_t>(p - s);
}
