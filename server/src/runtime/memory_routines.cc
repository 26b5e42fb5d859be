// memmove on the board. The C library's is built for size and moves one
// byte per step; the device-tree copy and the region lists' shifts get the
// loader's block move instead. (memcpy and memset come with gnu-efi's
// start-up object and cannot be replaced; the bulk paths call Copy anyway.)
#include "lib/copy.h"

#include <stddef.h>

extern "C" void *memmove(void *dst, void const *src, size_t n)
{
  Copy::move(dst, src, n);
  return dst;
}
