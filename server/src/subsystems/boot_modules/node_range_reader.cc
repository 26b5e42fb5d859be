#include "boot_modules/node_range_reader.h"

namespace {

// Decimal digits from off up to the first other byte or end; wraps like an
// unsigned 32-bit value, and says so in wrapped.
uint64_t read_digits(Byte_view t, uint64_t off, uint32_t &v, bool &wrapped)
{
  v = 0;
  uint8_t c = 0;
  while (t.u8(off).get(c) && c >= '0' && c <= '9') {
    uint64_t const wide = uint64_t{v} * 10 + static_cast<uint32_t>(c - '0');
    wrapped |= wide > 0xffffffffu;
    v = static_cast<uint32_t>(wide);
    ++off;
  }
  return off;
}

// lo and hi of one token; false when it is not "n" or "a-b".
bool parse_token(Byte_view t, Node_range &r)
{
  uint64_t const after_lo = read_digits(t, 0, r.lo, r.wrapped);
  if (after_lo == t.size()) {
    r.hi = r.lo;
    return true;
  }
  uint8_t c = 0;
  if (!t.u8(after_lo).get(c) || c != '-')
    return false;
  return read_digits(t, after_lo + 1, r.hi, r.wrapped) == t.size();
}

} // namespace

bool Node_range_reader::next(Node_range &r)
{
  if (_done)
    return false;
  Byte_view const rest = _value.from(_pos);
  uint64_t stop = 0;
  uint8_t c = 0;
  while (rest.u8(stop).get(c) && c != ':' && c != 0)
    ++stop;
  bool const at_colon = stop < rest.size() && c == ':';
  r.token = rest.sub(0, at_colon ? stop : rest.size());

  // Another token follows only if a byte other than NUL comes after the
  // stop byte inside the value.
  bool const more = stop < rest.size() && rest.u8(stop + 1).value_or(0) != 0;
  _done = !more;
  _pos += stop + 1;

  r.lo = r.hi = 0;
  r.wrapped = false;
  r.valid = parse_token(r.token, r);
  return true;
}
