#include "kernel_pages/page_search.h"
#include "kernel_pages/kernel_pages.h"
#include "lib/page.h"

namespace {

constexpr uint64_t Kip_size = sizeof(zo_kernel_info_t);
constexpr uint64_t Kopt_size = sizeof(zo_kernel_options_t);

} // namespace

uint64_t kip_in_segment(Kernel_view k, uint64_t addr, uint64_t size, unsigned node)
{
  for (uint64_t i = 0; size >= Kip_size && i <= (size - Kip_size) / Page_size; ++i) {
    uint64_t const a = addr + i * Page_size;
    Byte_view const page = k.at(a, Kip_size);
    if (page.size() != Kip_size)
      break;
    uint8_t page_node = 0;
    if (page.u8(zo_kernel_info_t::Node_off).get(page_node) && page_node == node)
      return a;
  }
  return 0;
}

uint64_t kip_by_magic(Kernel_view k, uint64_t first, uint64_t last)
{
  uint64_t const start = page_up(first);
  if (start < first)
    return 0;  // wrapped at the top of the address space
  // The whole info page must lie inside the range.
  for (uint64_t a = start; a < last && last - a >= Kip_size - 1; a += Page_size) {
    if (k.at(a, Kip_size).le32(zo_kernel_info_t::Magic_off).value_or(0) == zo_kernel_info_t::Magic)
      return a;
    if (last - a < Page_size)
      break;
  }
  return 0;
}

uint64_t kopt_in_segment(Kernel_view k, uint64_t addr, uint64_t size, unsigned node)
{
  for (uint64_t pos = 0; size >= Kopt_size && pos <= size - Kopt_size; pos += Kopt_size) {
    Byte_view const rec = k.at(addr + pos, Kopt_size);
    if (rec.size() != Kopt_size)
      break;
    uint32_t rec_node = 0;
    if (rec.le32(zo_kernel_options_t::Node_off).get(rec_node) && rec_node == node)
      return addr + pos;
  }
  return 0;
}

uint64_t kopt_after_kip(uint64_t kip) { return page_up(kip + Kip_size); }
