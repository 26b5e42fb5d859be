// memmove, memchr, strchr, strlen and strnlen on the board. The C library's are built for
// size and take one byte per step; the device-tree copy and walk and the
// region lists' shifts get the loader's block move and word-wide scans
// instead. memcpy and memset come with gnu-efi's library object that holds
// InitializeLib, and its firmware-console printing clears its state with
// RtZeroMem, each a byte a step: the link sends every call of them made
// outside their own objects to the __wrap_ forms here (--wrap).
#include "lib/copy.h"
#include "lib/word_scan.h"

#include <stddef.h>
#include <stdint.h>

extern "C" void *memmove(void *dst, void const *src, size_t n)
{
  Copy::move(dst, src, n);
  return dst;
}

extern "C" void *memchr(void const *s, int c, size_t n)
{
  if (!n)
    return nullptr;
  size_t const at = Word_scan::find(s, static_cast<uint8_t>(c), n);
  return at < n ? const_cast<unsigned char *>(static_cast<unsigned char const *>(s) + at) : nullptr;
}

extern "C" size_t strlen(char const *s) { return Word_scan::find(s, 0, ~size_t{0}); }

extern "C" char *strchr(char const *s, int c)
{
  char const *const at = s + Word_scan::find_or_nul(s, static_cast<uint8_t>(c));
  return *at == static_cast<char>(c) ? const_cast<char *>(at) : nullptr;
}

extern "C" size_t strnlen(char const *s, size_t n) { return n ? Word_scan::find(s, 0, n) : 0; }

extern "C" void *__wrap_memcpy(void *dst, void const *src, size_t n)
{
  Copy::copy(dst, src, n);
  return dst;
}

extern "C" void *__wrap_memset(void *dst, int c, size_t n)
{
  Copy::fill(dst, c, n);
  return dst;
}

extern "C" void __wrap_RtZeroMem(void *buffer, size_t size) { Copy::fill(buffer, 0, size); }
