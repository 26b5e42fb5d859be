// The string area of a kernel info page: the kernel's version string, then
// feature strings up to an empty one. The kernel wrote it; every walk stays
// inside the kernel's memory in the 4 KiB page that holds the info page, so
// a list without its terminating empty string cannot lead the loader astray,
// nor onto an image that lies behind the kernel in the same page.
#pragma once

#include "kernel_pages/kernel_pages.h"

#include <stddef.h>
#include <stdint.h>

// First byte past the 4 KiB page that holds kip.
uint64_t kip_page_end(zo_kernel_info_t const *kip);
// First byte past the kernel's memory in that page: where the kernel's
// region that holds kip ends inside the page, else the page's end (also
// when no kernel region is recorded, as outside a boot).
uint64_t kip_kernel_end(zo_kernel_info_t const *kip);

// Calls fn(string, length) for every feature string (not the version
// string); fn returns false to stop the walk. The strings are writable
// through a writable page and read-only through a const one.
template <typename Kip, typename Fn>
void for_each_kip_feature(Kip *kip, Fn fn);

// True if one feature string equals name exactly.
bool kip_has_feature(zo_kernel_info_t const *kip, char const *name);

// True when the list ends, with its empty string, inside the string area
// (which stops at the kernel's memory in the page).
bool kip_strings_ended(zo_kernel_info_t const *kip);

// Copies from's string area (every string with its NUL and the empty
// string that ends the list) and its strings_offset into to.
void copy_kip_strings(zo_kernel_info_t const *from, zo_kernel_info_t *to);

namespace Kip_strings_detail {
// The string area up to the end of the kernel's memory in the page that
// holds the info page; empty when it would start past that end.
Byte_view area(zo_kernel_info_t const *kip);
Byte_span area(zo_kernel_info_t *kip);

// Where a walk over the strings in a stops: at the empty string that ends
// the list, or at the first string that has no NUL inside a.
uint64_t list_end(Byte_view a);

inline Byte_view view_of(Byte_view v) { return v; }
inline Byte_view view_of(Byte_span s) { return s.view(); }
inline char const *text_at(Byte_view v, uint64_t off)
{
  return reinterpret_cast<char const *>(v.data() + off);
}
inline char *text_at(Byte_span s, uint64_t off) { return reinterpret_cast<char *>(s.data() + off); }
}

template <typename Kip, typename Fn>
void for_each_kip_feature(Kip *kip, Fn fn)
{
  using namespace Kip_strings_detail;
  auto const a = area(kip);
  Byte_view const v = view_of(a);
  uint64_t len = 0;
  if (!v.strlen_at(0).get(len))
    return;
  uint64_t off = len + 1;  // the version string is no feature
  for (;;) {
    if (!v.strlen_at(off).get(len) || len == 0)
      return;
    if (!fn(text_at(a, off), static_cast<size_t>(len)))
      return;
    off += len + 1;
  }
}
