/*
 * Reads records and strings out of a module area by address, without ending the boot on bad input.
 * Each Area_view query turns an address into an offset from the area's base and lets the byte view
 * check the upper bound. The decode functions build on these reads and note absent fields in a
 * mask, leaving the verdict to the caller.
 */
#include "boot_image/area_records.h"

namespace Boot_image {

char const outside_the_area[] = "lies outside the module information";

namespace {

// The offset of addr in the area; false when addr lies below it.
bool offset_of(Area_view const &a, uint64_t addr, uint64_t &off)
{
  // Without this test the unsigned subtraction would wrap to a huge offset.
  if (addr < a.base())
    return false;
  off = addr - a.base();
  return true;
}

void read_field(Area_view const &a, Record_fields &r, size_t off, uint64_t &out)
{
  // One bit per eight-byte slot of the record: a field at offset 16 that cannot be read sets bit
  // 2.
  if (!a.le64(r.at + off).get(out))
    r.missing |= 1u << (off / 8);
}

void read_field(Area_view const &a, Record_fields &r, size_t off, uint32_t &out)
{
  if (!a.le32(r.at + off).get(out))
    r.missing |= 1u << (off / 8);
}

} // namespace

Parsed<Byte_view> Area_view::sub(uint64_t addr, uint64_t len) const
{
  uint64_t off = 0;
  if (!offset_of(*this, addr, off) || !_bytes.contains(off, len))
    return Parse_error{outside_the_area, addr};
  return _bytes.sub(off, len);
}

Parsed<Byte_view> Area_view::from(uint64_t addr) const
{
  uint64_t off = 0;
  // An offset equal to the size is accepted and gives an empty view; only addresses beyond the end
  // are errors.
  if (!offset_of(*this, addr, off) || off > _bytes.size())
    return Parse_error{outside_the_area, addr};
  return _bytes.from(off);
}

Read<uint64_t> Area_view::le64(uint64_t addr) const
{
  uint64_t off = 0;
  return offset_of(*this, addr, off) ? _bytes.le64(off) : Read<uint64_t>();
}

Read<uint32_t> Area_view::le32(uint64_t addr) const
{
  uint64_t off = 0;
  return offset_of(*this, addr, off) ? _bytes.le32(off) : Read<uint32_t>();
}

Parsed<uint64_t> Area_view::string_len(uint64_t addr) const
{
  uint64_t off = 0, n = 0;
  // This also fails when no NUL follows before the area ends.
  if (!offset_of(*this, addr, off) || !_bytes.strlen_at(off).get(n))
    return Parse_error{outside_the_area, addr};
  return n;
}

Mod_header_fields decode_header(Area_view area, uint64_t at)
{
  Mod_header_fields h;
  h.at = at;
  read_field(area, h, Mod_header::Num_mods_off, h.num_mods);
  read_field(area, h, Mod_header::Cmdline_offset_off, h.cmdline_offset);
  read_field(area, h, Mod_header::First_offset_off, h.first_offset);
  return h;
}

// A field that cannot be read does not stop the decoding, so missing ends up naming every absent
// field.
Mod_record decode_record(Area_view area, uint64_t at)
{
  Mod_record r;
  r.at = at;
  read_field(area, r, Mod_info::Flags_off, r.flags);
  read_field(area, r, Mod_info::Data_offset_off, r.data_offset);
  read_field(area, r, Mod_info::Size_off, r.size);
  read_field(area, r, Mod_info::Name_offset_off, r.name_offset);
  read_field(area, r, Mod_info::Cmdline_offset_off, r.cmdline_offset);
  read_field(area, r, Mod_info::Md5_a_offset_off, r.md5_a_offset);
  read_field(area, r, Mod_info::Md5_b_offset_off, r.md5_b_offset);
  read_field(area, r, Mod_info::Attr_offset_off, r.attr_offset);
  return r;
}

} // namespace Boot_image
