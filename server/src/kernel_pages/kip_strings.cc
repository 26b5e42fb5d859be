#include "kernel_pages/kip_strings.h"

#include <string.h>

namespace Kip_strings_detail {

int64_t bounded_len(char const *p, uint64_t limit)
{
  uint64_t const start = reinterpret_cast<uint64_t>(p);
  for (uint64_t a = start; a < limit; ++a)
    if (*reinterpret_cast<char const *>(a) == 0)
      return static_cast<int64_t>(a - start);
  return -1;
}

uint64_t area_start(zo_kernel_info_t const *kip)
{
  return reinterpret_cast<uint64_t>(kip) + 16u * kip->raw[zo_kernel_info_t::Strings_offset_off];
}

} // namespace Kip_strings_detail

uint64_t kip_page_end(zo_kernel_info_t const *kip)
{
  return (reinterpret_cast<uint64_t>(kip) & ~uint64_t{0xfff}) + 0x1000;
}

bool kip_has_feature(zo_kernel_info_t const *kip, char const *name)
{
  bool found = false;
  size_t const name_len = strlen(name);
  // The walk hands out writable strings; this one only reads them.
  for_each_kip_feature(const_cast<zo_kernel_info_t *>(kip), [&](char *s, size_t len) {
    found = len == name_len && memcmp(s, name, len) == 0;
    return !found;
  });
  return found;
}

void copy_kip_strings(zo_kernel_info_t const *from, zo_kernel_info_t *to)
{
  using namespace Kip_strings_detail;
  uint64_t const start = area_start(from);
  uint64_t const limit = kip_page_end(from);
  uint64_t p = start;
  for (;;) {
    int64_t const len = bounded_len(reinterpret_cast<char const *>(p), limit);
    if (len <= 0)
      break;
    p += static_cast<uint64_t>(len) + 1;
  }
  // The empty string that ends the list goes along: the node's page may
  // hold anything there.
  uint64_t size = p - start + (p < limit ? 1 : 0);
  uint8_t const offset = from->raw[zo_kernel_info_t::Strings_offset_off];
  to->raw[zo_kernel_info_t::Strings_offset_off] = offset;
  uint64_t const dest = reinterpret_cast<uint64_t>(to) + 16u * offset;
  uint64_t const dest_limit = kip_page_end(to);
  if (dest >= dest_limit)
    return;
  if (size > dest_limit - dest)
    size = dest_limit - dest;
  memmove(reinterpret_cast<void *>(dest), reinterpret_cast<void const *>(start), size);
}
