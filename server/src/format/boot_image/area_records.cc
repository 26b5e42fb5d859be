#include "boot_image/area_records.h"

namespace Boot_image {

char const outside_the_area[] = "lies outside the module information";
char const area_start_below_image[] = "area start below the loaded image";
char const area_end_not_above_start[] = "area end not above the area start";
char const area_end_past_image[] = "area end past the loaded image";

Parse_error check_area_bounds(uint64_t start, uint64_t end, uint64_t loaded_start,
                              uint64_t loaded_end)
{
  if (start < loaded_start)
    return {area_start_below_image, start};
  if (end <= start)
    return {area_end_not_above_start, end};
  if (end > loaded_end)
    return {area_end_past_image, end};
  return {};
}

namespace {

// The part of the record [at, at + Size) that lies in the area, as a view
// of its bytes from offset lo of the record on: one bounds check for the
// record, then, for a record the area cuts, one range test per field.
template <size_t Size>
struct Record_bytes
{
  Byte_view bytes;
  uint64_t lo = 0;
  // The whole record, when it lies in the area: its fields are then read
  // at their fixed offsets, checked against the record's size at compile
  // time.
  uint8_t const (*whole)[Size] = nullptr;

  Record_bytes(Area_view const &a, uint64_t at)
  {
    uint64_t const len = a.bytes().size();
    uint64_t const area_from_record = a.base() - at;
    uint64_t const record_in_area = at - a.base();
    uint64_t begin = 0, end = 0;
    if (area_from_record < Size) {
      // The area starts inside the record (or where it does).
      begin = area_from_record;
      end = len >= Size - begin ? Size : begin + len;
    } else if (record_in_area < len) {
      // The record starts inside the area.
      end = len - record_in_area >= Size ? Size : len - record_in_area;
    } else {
      return;
    }
    lo = begin;
    bytes = a.bytes().sub(at + begin - a.base(), end - begin);
    if (begin == 0 && end == Size)
      whole = reinterpret_cast<uint8_t const (*)[Size]>(bytes.data());
  }

  template <size_t Off, typename T>
  void read(Record_fields &r, T &out) const
  {
    if (whole) {
      out = Bytes::field_le<T, Off>(*whole);
      return;
    }
    Read<T> const v = Off >= lo ? load<T>(Off - lo) : Read<T>();
    // A field not read is 0, as in a record decoded afresh.
    out = v.value();
    if (!v.ok())
      r.missing |= 1u << (Off / 8);
  }

  template <typename T>
  Read<T> load(uint64_t off) const
  {
    if constexpr (sizeof(T) == 8)
      return bytes.le64(off);
    else
      return bytes.le32(off);
  }
};

} // namespace

Mod_header_fields decode_header(Area_view area, uint64_t at)
{
  Mod_header_fields h;
  h.at = at;
  Record_bytes<Mod_header::Size> const b(area, at);
  b.read<Mod_header::Num_mods_off>(h, h.num_mods);
  b.read<Mod_header::Cmdline_offset_off>(h, h.cmdline_offset);
  b.read<Mod_header::First_offset_off>(h, h.first_offset);
  return h;
}

void decode_record(Area_view const &area, uint64_t at, Mod_record &r)
{
  r.at = at;
  r.missing = 0;
  Record_bytes<Mod_info::Size> const b(area, at);
  b.read<Mod_info::Flags_off>(r, r.flags);
  b.read<Mod_info::Data_offset_off>(r, r.data_offset);
  b.read<Mod_info::Size_off>(r, r.size);
  b.read<Mod_info::Name_offset_off>(r, r.name_offset);
  b.read<Mod_info::Cmdline_offset_off>(r, r.cmdline_offset);
  b.read<Mod_info::Md5_a_offset_off>(r, r.md5_a_offset);
  b.read<Mod_info::Md5_b_offset_off>(r, r.md5_b_offset);
  b.read<Mod_info::Attr_offset_off>(r, r.attr_offset);
}

Mod_record decode_record(Area_view area, uint64_t at)
{
  Mod_record r;
  decode_record(area, at, r);
  return r;
}

} // namespace Boot_image
