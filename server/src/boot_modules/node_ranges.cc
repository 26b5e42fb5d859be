#include "boot_modules/node_ranges.h"
#include "boot_image/attributes.h"
#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "console.h"

namespace {

// Decimal digits from off up to the first other byte or end; wraps like an
// unsigned 32-bit value.
uint64_t read_digits(Byte_view t, uint64_t off, uint32_t &v)
{
  v = 0;
  uint8_t c;
  while (t.u8(off, c) && c >= '0' && c <= '9') {
    v = v * 10 + static_cast<uint32_t>(c - '0');
    ++off;
  }
  return off;
}

// lo and hi of one token; false when it is not "n" or "a-b".
bool parse_token(Byte_view t, uint32_t &lo, uint32_t &hi)
{
  uint64_t const after_lo = read_digits(t, 0, lo);
  if (after_lo == t.size()) {
    hi = lo;
    return true;
  }
  uint8_t c;
  if (!t.u8(after_lo, c) || c != '-')
    return false;
  return read_digits(t, after_lo + 1, hi) == t.size();
}

} // namespace

bool nodes_value_selects(Byte_view value, unsigned node)
{
  uint64_t pos = 0;
  for (;;) {
    Byte_view const rest = value.from(pos);
    uint64_t stop = 0;
    uint8_t c = 0;
    while (rest.u8(stop, c) && c != ':' && c != 0)
      ++stop;
    bool const at_colon = stop < rest.size() && c == ':';
    Byte_view const token = rest.sub(0, at_colon ? stop : rest.size());

    // Another token follows only if a byte other than NUL comes after the
    // stop byte inside the value.
    uint8_t after;
    bool const more = stop < rest.size() && rest.u8(stop + 1, after) && after != 0;

    uint32_t lo, hi;
    if (!parse_token(token, lo, hi)) {
      kprintf("Invalid 'nodes' range: %.*s\n", static_cast<int>(token.size()),
              reinterpret_cast<char const *>(token.data()));
      return false;
    }
    if (lo <= node && node <= hi)
      return true;
    if (!more)
      return false;
    pos += stop + 1;
  }
}

bool selects_node(uint64_t record, unsigned node)
{
  uint64_t const attr
    = record + Bytes::le64(Boot_image_area::bytes(record + Mod_info::Attr_offset_off, 8).data());
  Byte_view const block = Boot_image_area::from(attr);
  if (!Attributes::has_magic(block))
    return true;
  Attributes::Entry e;
  if (!Attributes::find(block.from(Attributes::Magic_len), "nodes", e))
    return true;
  return e.value.size() == 0 || nodes_value_selects(e.value, node);
}
