// The module-information header and the module records, decoded from the
// bytes of a boot-image area. The loader reads them in its memory, zo-image
// in a file; both go through these decoders, so a field means the same to
// both and a damaged one is noticed by both.
//
// Places are given as the area's own addresses: the view's first byte lies
// at base (the loader's area start, or 0 for a file), so an offset stored in
// the area is simply added to the place of what it is relative to.
#pragma once

#include "boot_image/mod_header.h"
#include "boot_image/mod_kind.h"
#include "lib/bytes.h"
#include "lib/parse_error.h"

#include <stddef.h>
#include <stdint.h>

namespace Boot_image {

// The text of every error about bytes that do not lie in the area.
extern char const outside_the_area[];
// The texts of an area that does not lie where it may.
extern char const area_start_below_image[];
extern char const area_end_not_above_start[];
extern char const area_end_past_image[];

// Where an area [start, end) may lie: inside what was loaded, [loaded_start,
// loaded_end), and not empty. The error's offset is the bound at fault.
Parse_error check_area_bounds(uint64_t start, uint64_t end, uint64_t loaded_start,
                              uint64_t loaded_end);

// The area's bytes, addressed as the area's own addresses.
class Area_view
{
public:
  constexpr Area_view() = default;
  constexpr Area_view(Byte_view bytes, uint64_t base) : _bytes(bytes), _base(base) {}

  Byte_view bytes() const { return _bytes; }
  uint64_t base() const { return _base; }
  uint64_t end() const { return _base + _bytes.size(); }

  // The bytes [addr, addr + len), or where they leave the area.
  Parsed<Byte_view> sub(uint64_t addr, uint64_t len) const
  {
    uint64_t off = 0;
    if (!offset_of(addr, off) || !_bytes.contains(off, len))
      return Parse_error{outside_the_area, addr};
    return _bytes.sub(off, len);
  }
  // The area from addr to its end (empty at its end).
  Parsed<Byte_view> from(uint64_t addr) const
  {
    uint64_t off = 0;
    if (!offset_of(addr, off) || off > _bytes.size())
      return Parse_error{outside_the_area, addr};
    return _bytes.from(off);
  }
  Read<uint64_t> le64(uint64_t addr) const
  {
    uint64_t off = 0;
    return offset_of(addr, off) ? _bytes.le64(off) : Read<uint64_t>();
  }
  Read<uint32_t> le32(uint64_t addr) const
  {
    uint64_t off = 0;
    return offset_of(addr, off) ? _bytes.le32(off) : Read<uint32_t>();
  }
  // Length of the NUL-terminated string at addr, or where it leaves the
  // area (at addr itself: the string has no end inside it).
  Parsed<uint64_t> string_len(uint64_t addr) const
  {
    uint64_t off = 0, n = 0;
    if (!offset_of(addr, off) || !_bytes.strlen_at(off).get(n))
      return Parse_error{outside_the_area, addr};
    return n;
  }

private:
  // The offset of addr in the area; false when addr lies below it. The
  // readers above are inline: the loader asks them for every string of
  // every record.
  bool offset_of(uint64_t addr, uint64_t &off) const
  {
    if (addr < _base)
      return false;
    off = addr - _base;
    return true;
  }

  Byte_view _bytes;
  uint64_t _base = 0;
};

// The fields of one record as read: those that lie outside the area are
// marked missing, and error() then says where each of them lies. Every
// field sits in an 8-byte slot of its own, so a bit per slot tells them
// apart.
struct Record_fields
{
  uint64_t at = 0;       // where the record starts
  uint32_t missing = 0;  // bit (offset / 8) for each field not read

  bool whole() const { return missing == 0; }
  // Nothing when the field at offset off was read; else the error that
  // names its place.
  Parse_error error(size_t off) const
  {
    return (missing >> (off / 8)) & 1 ? Parse_error{outside_the_area, at + off} : Parse_error{};
  }
};

struct Mod_header_fields : Record_fields
{
  uint32_t num_mods = 0;
  uint64_t cmdline_offset = 0;
  uint64_t first_offset = 0;

  uint64_t cmdline() const { return at + cmdline_offset; }
  // Where record index starts.
  uint64_t record(unsigned index) const
  {
    return at + first_offset + uint64_t{Mod_info::Size} * index;
  }
};

struct Mod_record : Record_fields
{
  uint64_t flags = 0;
  uint64_t data_offset = 0;
  uint32_t size = 0;
  uint64_t name_offset = 0;
  uint64_t cmdline_offset = 0;
  uint64_t md5_a_offset = 0;
  uint64_t md5_b_offset = 0;
  uint64_t attr_offset = 0;

  Mod_kind kind() const { return static_cast<Mod_kind>(flags & Mod_info::Kind_mask); }
  uint64_t data_start() const { return at + data_offset; }
  uint64_t name() const { return at + name_offset; }
  uint64_t cmdline() const { return at + cmdline_offset; }
  uint64_t md5_a() const { return at + md5_a_offset; }
  uint64_t md5_b() const { return at + md5_b_offset; }
  uint64_t attr_block() const { return at + attr_offset; }
};

Mod_header_fields decode_header(Area_view area, uint64_t at);
Mod_record decode_record(Area_view area, uint64_t at);
// The same into r, for a caller that keeps its records in a table.
void decode_record(Area_view const &area, uint64_t at, Mod_record &r);

} // namespace Boot_image
