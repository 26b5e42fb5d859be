#include "boot_image/attributes.h"

#include <string.h>

namespace Attributes {

char const truncated_entry[] = "attribute entry runs past the end";

bool Entry::key_is(char const *k) const
{
  size_t const n = strlen(k);
  return key.size() == n && (n == 0 || memcmp(key.data(), k, n) == 0);
}

bool Reader::next(Entry &e)
{
  uint8_t marker = 0;
  if (!_v.u8(_off).get(marker)) {
    _error = Parse_error{truncated_entry, _off};
    return false;
  }
  if (!(marker & Entry_bit))
    return false;

  unsigned const key_code = marker & Key_code_mask;
  unsigned const value_code = (marker >> Value_code_shift) & Value_code_mask;
  uint64_t const key_len_off = _off + 1;
  uint64_t const value_len_off = key_len_off + (1u << key_code);
  uint64_t const data_off = value_len_off + (1u << value_code);
  uint64_t key_len = 0, value_len = 0;
  if (!_v.le_width(key_len_off, key_code).get(key_len)
      || !_v.le_width(value_len_off, value_code).get(value_len)
      || !_v.contains(data_off, key_len)
      || !_v.contains(data_off + key_len, value_len)) {
    _error = Parse_error{truncated_entry, _off};
    return false;
  }
  e.key = _v.sub(data_off, key_len);
  e.value = _v.sub(data_off + key_len, value_len);
  _off = data_off + key_len + value_len;
  return true;
}

bool find(Byte_view entries, char const *key, Entry &e)
{
  Reader r(entries);
  Entry cur;
  while (r.next(cur))
    if (cur.key_is(key)) {
      e = cur;
      return true;
    }
  return false;
}

} // namespace Attributes
