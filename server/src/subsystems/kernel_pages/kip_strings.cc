#include "kernel_pages/kip_strings.h"
#include "memory/memory_lists.h"
#include "lib/page.h"

#include <string.h>

namespace Kip_strings_detail {

Byte_view area(zo_kernel_info_t const *kip)
{
  uint64_t const start = reinterpret_cast<uint64_t>(kip)
                         + 16u * kip->raw[zo_kernel_info_t::Strings_offset_off];
  uint64_t const limit = kip_kernel_end(kip);
  return start < limit ? Byte_view::at(start, limit - start) : Byte_view();
}

// The same bytes, writable: the page itself is.
Byte_span area(zo_kernel_info_t *kip)
{
  Byte_view const v = area(static_cast<zo_kernel_info_t const *>(kip));
  return Byte_span::at(reinterpret_cast<uint64_t>(v.data()), v.size());
}

uint64_t list_end(Byte_view a)
{
  uint64_t off = 0, len = 0;
  while (a.strlen_at(off).get(len) && len > 0)
    off += len + 1;
  return off;
}

} // namespace Kip_strings_detail

uint64_t kip_page_end(zo_kernel_info_t const *kip)
{
  return page_down(reinterpret_cast<uint64_t>(kip)) + Page_size;
}

uint64_t kip_kernel_end(zo_kernel_info_t const *kip)
{
  uint64_t const at = reinterpret_cast<uint64_t>(kip);
  uint64_t const page_end = kip_page_end(kip);
  for (Region const &r : regions)
    if (r.type() == Region::Kern && r.begin() <= at && at <= r.end())
      return r.end() < page_end - 1 ? r.end() + 1 : page_end;
  return page_end;
}

bool kip_has_feature(zo_kernel_info_t const *kip, char const *name)
{
  bool found = false;
  size_t const name_len = strlen(name);
  for_each_kip_feature(kip, [&](char const *s, size_t len) {
    found = len == name_len && memcmp(s, name, len) == 0;
    return !found;
  });
  return found;
}

bool kip_strings_ended(zo_kernel_info_t const *kip)
{
  Byte_view const a = Kip_strings_detail::area(kip);
  return a.u8(Kip_strings_detail::list_end(a)).value_or(1) == 0;
}

void copy_kip_strings(zo_kernel_info_t const *from, zo_kernel_info_t *to)
{
  Byte_view const a = Kip_strings_detail::area(from);
  uint64_t const off = Kip_strings_detail::list_end(a);
  // The empty string that ends the list goes along: the node's page may
  // hold anything there.
  uint64_t size = off + (off < a.size() ? 1 : 0);
  uint8_t const offset = from->raw[zo_kernel_info_t::Strings_offset_off];
  to->raw[zo_kernel_info_t::Strings_offset_off] = offset;
  Byte_span const dest = Kip_strings_detail::area(to);
  if (dest.size() == 0 || size == 0)
    return;
  if (size > dest.size())
    size = dest.size();
  memmove(dest.data(), a.data(), size);
}
