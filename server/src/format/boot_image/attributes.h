// Attribute blocks: "ATTR", then entries of a marker byte (bit 7 set; bits
// 0-1 and 2-3 the width codes of the key and value lengths), the two
// lengths, the key and the value. A marker with bit 7 clear ends the block.
#pragma once

#include "lib/bytes.h"
#include "lib/parse_error.h"

#include <stddef.h>
#include <stdint.h>

namespace Attributes {

inline constexpr char Magic[4] = {'A', 'T', 'T', 'R'};
enum : size_t { Magic_len = 4 };
enum : uint8_t { Entry_bit = 0x80, End_marker = 0x00 };
// A marker's width codes: each length takes 2^code bytes.
enum : unsigned { Key_code_mask = 3, Value_code_shift = 2, Value_code_mask = 3 };
constexpr uint8_t entry_marker(unsigned key_code, unsigned value_code)
{
  return static_cast<uint8_t>(Entry_bit | key_code | value_code << Value_code_shift);
}

// True if the block at the start of v begins with "ATTR": one
// little-endian word against the magic's, inline, as every record's block
// is asked.
inline bool has_magic(Byte_view v)
{
  constexpr uint32_t magic = uint32_t{uint8_t(Magic[0])} | uint32_t{uint8_t(Magic[1])} << 8
                             | uint32_t{uint8_t(Magic[2])} << 16 | uint32_t{uint8_t(Magic[3])} << 24;
  uint32_t w = 0;
  return v.le32(0).get(w) && w == magic;
}

struct Entry
{
  Byte_view key;
  Byte_view value;

  bool key_is(char const *k) const;
};

// Walks the entries that start at the beginning of a view (just after the
// magic). A truncated entry ends the walk like the end marker does, and
// error() then says so and where the entry began.
class Reader
{
public:
  explicit Reader(Byte_view entries) : _v(entries) {}

  // The next entry; false at the end of the block.
  bool next(Entry &e);
  Parse_error error() const { return _error; }
  // Offset of the byte after the last entry read (the end marker when
  // next() returned false on it).
  uint64_t offset() const { return _off; }

private:
  Byte_view _v;
  uint64_t _off = 0;
  Parse_error _error{};
};

// The text of a truncated entry's error.
extern char const truncated_entry[];

// The first entry whose key is exactly key; later entries are not read.
bool find(Byte_view entries, char const *key, Entry &e);

} // namespace Attributes
