// The string area of a kernel info page: the kernel's version string, then
// feature strings up to an empty one. The kernel wrote it; every walk stays
// inside the 4 KiB page that holds the info page, so a list without its
// terminating empty string cannot lead the loader astray.
#pragma once

#include "kernel_pages/kernel_pages.h"

#include <stddef.h>
#include <stdint.h>

// First byte past the 4 KiB page that holds kip.
uint64_t kip_page_end(zo_kernel_info_t const *kip);

// Calls fn(string, length) for every feature string (not the version
// string); fn returns false to stop the walk.
template <typename Fn>
void for_each_kip_feature(zo_kernel_info_t *kip, Fn fn);

// True if one feature string equals name exactly.
bool kip_has_feature(zo_kernel_info_t const *kip, char const *name);

// Copies from's string area (every string with its NUL and the empty
// string that ends the list) and its strings_offset into to.
void copy_kip_strings(zo_kernel_info_t const *from, zo_kernel_info_t *to);

namespace Kip_strings_detail {
// Length of the string at p if a NUL ends it before limit, else -1.
int64_t bounded_len(char const *p, uint64_t limit);
uint64_t area_start(zo_kernel_info_t const *kip);
}

template <typename Fn>
void for_each_kip_feature(zo_kernel_info_t *kip, Fn fn)
{
  using namespace Kip_strings_detail;
  uint64_t const limit = kip_page_end(kip);
  uint64_t p = area_start(kip);
  int64_t len = bounded_len(reinterpret_cast<char const *>(p), limit);
  if (len < 0)
    return;
  p += static_cast<uint64_t>(len) + 1;  // the version string is no feature
  for (;;) {
    len = bounded_len(reinterpret_cast<char const *>(p), limit);
    if (len <= 0)
      return;
    if (!fn(reinterpret_cast<char *>(p), static_cast<size_t>(len)))
      return;
    p += static_cast<uint64_t>(len) + 1;
  }
}
