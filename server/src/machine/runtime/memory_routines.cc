// memcpy, memset, memmove, memchr, strlen and strnlen on the board. The C
// library's are built for size and take one byte per step; the compiler's
// copies and fills, the device-tree copy and walk and the region lists'
// shifts get the loader's block moves and word-wide scans instead.
#include "lib/copy.h"
#include "lib/word_scan.h"

#include <stddef.h>
#include <stdint.h>

namespace {

typedef uint64_t Word __attribute__((may_alias));

using Word_scan::bytes_equal;
using Word_scan::first_marked;

uintptr_t addr(void const *p) { return reinterpret_cast<uintptr_t>(p); }

// The first byte equal to b from s on, a whole aligned word at a time,
// from the word that holds s. An aligned word never reaches into a page the bytes do not
// touch. With no limit (strlen), n is all ones.
__attribute__((always_inline)) inline unsigned char const *find_byte(void const *s,
                                                                    unsigned char b, size_t n)
{
  uintptr_t const start = addr(s);
  auto const *w = reinterpret_cast<Word const *>(start & ~uintptr_t{7});
  unsigned const skip = start & 7;
  // The bytes before s are set apart from b before the test: a mark is
  // only exact up to the first byte that matches.
  uint64_t const before = skip ? ~uint64_t{0} >> (64 - 8 * skip) : 0;
  uint64_t z = Word_scan::zero_bytes((*w ^ (Word_scan::ones * b)) | before);
  for (;;) {
    if (z) {
      uintptr_t const at = addr(w) + first_marked(z);
      return at - start < n ? reinterpret_cast<unsigned char const *>(at) : nullptr;
    }
    ++w;
    if (addr(w) - start >= n)
      return nullptr;
    z = bytes_equal(*w, b);
  }
}

} // namespace

extern "C" void *memmove(void *dst, void const *src, size_t n)
{
  Copy::move(dst, src, n);
  return dst;
}

extern "C" void *memchr(void const *s, int c, size_t n)
{
  if (!n)
    return nullptr;
  return const_cast<unsigned char *>(find_byte(s, static_cast<unsigned char>(c), n));
}

extern "C" size_t strlen(char const *s)
{
  return static_cast<size_t>(reinterpret_cast<char const *>(find_byte(s, 0, ~size_t{0})) - s);
}

extern "C" size_t strnlen(char const *s, size_t n)
{
  if (!n)
    return 0;
  auto const *const nul = reinterpret_cast<char const *>(find_byte(s, 0, n));
  return nul ? static_cast<size_t>(nul - s) : n;
}

extern "C" void *memcpy(void *dst, void const *src, size_t n)
{
  Copy::copy(dst, src, n);
  return dst;
}

extern "C" void *memset(void *dst, int c, size_t n)
{
  Copy::fill(dst, c, n);
  return dst;
}
