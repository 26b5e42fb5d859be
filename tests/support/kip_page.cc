/*
 * Writes and reads info pages and options records at fixed byte offsets, little-endian.
 */
#include "kip_page.h"
#include "lib/raw_bytes.h"

#include <stdlib.h>
#include <string.h>

// Bytes outside the written fields keep their old content, so the caller clears the page first if
// it wants zeros there.
void write_kip(uint8_t *p, Kip_layout const &l)
{
  Bytes::put_le32(p + zo_kernel_info_t::Magic_off, zo_kernel_info_t::Magic);
  Bytes::put_le32(p + zo_kernel_info_t::Version_off, l.version);
  p[zo_kernel_info_t::Node_off] = l.node;
  Bytes::put_le32(p + zo_kernel_info_t::Md_offset_off, l.md_offset);
  p[zo_kernel_info_t::Strings_offset_off] = l.strings_offset;
  // The offset field counts 16-byte units: 0x40 puts the strings at 0x400.
  uint8_t *s = p + 16u * l.strings_offset;
  for (std::string const &str : l.strings) {
    memcpy(s, str.c_str(), str.size() + 1);
    s += str.size() + 1;
  }
  *s = 0;
}

std::vector<std::string> read_kip_strings(uint8_t const *p)
{
  std::vector<std::string> out;
  size_t off = 16u * p[zo_kernel_info_t::Strings_offset_off];
  while (off < 4096) {
    size_t const len = strnlen(reinterpret_cast<char const *>(p + off), 4096 - off);
    // Stops at the empty string, or at one with no terminator before the page ends, which is left
    // out: at 4090 with no zero following, len is 6 and the sum 4096.
    if (len == 0 || off + len == 4096)
      break;
    out.emplace_back(reinterpret_cast<char const *>(p + off), len);
    off += len + 1;
  }
  return out;
}

void write_kopt(uint8_t *p, uint32_t node, uint32_t magic, uint32_t version)
{
  memset(p, 0, sizeof(zo_kernel_options_t));
  Bytes::put_le32(p + zo_kernel_options_t::Magic_off, magic);
  Bytes::put_le32(p + zo_kernel_options_t::Version_off, version);
  Bytes::put_le32(p + zo_kernel_options_t::Node_off, node);
}

Heap_page::Heap_page() : _p(static_cast<uint8_t *>(aligned_alloc(4096, 4096)))
{
  memset(_p, 0, 4096);
}

Heap_page::~Heap_page()
{
  free(_p);
}
