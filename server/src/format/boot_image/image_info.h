// The image-info record: 96 packed bytes among the loader's initialised
// variables. The image builder finds it in the file by its magic and points
// it at the boot-image area; the loader relocates it at start.
#pragma once

#include "lib/bytes.h"
#include "lib/parse_error.h"

#include <stddef.h>
#include <stdint.h>

namespace Image_info {

enum : size_t {
  Size = 96,
  Magic_off = 0x00, Magic_len = 32,
  Stamp_off = 0x24,
  Reserved3_off = 0x28,
  Image_base_off = 0x30,
  Loader_end_off = 0x38,
  Area_start_off = 0x40,
  Optional_addr_off = 0x48,
  Header_offset_off = 0x50,
  Attr_offset_off = 0x58,
};

// 31 characters and the NUL.
inline constexpr char Magic[Magic_len] = "<< Vurk Bootstrap Image Info >>";
static_assert(sizeof(Magic) == Magic_len && Magic[Magic_len - 1] == 0, "magic length");

// What the image builder writes into the stamp and the reserved word.
enum : uint32_t { Builder_stamp = 2 };
enum : uint64_t { Builder_reserved = 3 };

// The record's fields as the image builder writes them and the loader
// relocates them.
struct Fields
{
  uint32_t stamp = 0;
  uint64_t image_base = 0;
  uint64_t loader_end = 0;
  uint64_t area_start = 0;
  uint64_t optional_addr = 0;  // the area's end; 0 when absent
  uint64_t header_offset = 0;
  uint64_t attr_offset = 0;
};

inline constexpr char record_cut_short[] = "image-info record cut short";

// The fields of the record at the start of record; record_cut_short (at
// the record's end) when it holds fewer than Size bytes.
inline Parsed<Fields> decode(Byte_view record)
{
  Fields f;
  if (record.contains(0, Size) && record.le32(Stamp_off).get(f.stamp)
      && record.le64(Image_base_off).get(f.image_base)
      && record.le64(Loader_end_off).get(f.loader_end)
      && record.le64(Area_start_off).get(f.area_start)
      && record.le64(Optional_addr_off).get(f.optional_addr)
      && record.le64(Header_offset_off).get(f.header_offset)
      && record.le64(Attr_offset_off).get(f.attr_offset))
    return f;
  return Parse_error{record_cut_short, record.size()};
}

// For the host tools (the loader does not carry them: a second copy of the
// magic would precede its record):

// Offset of the first whole record in bytes, found by its magic, or -1.
[[nodiscard]] int64_t find(Byte_view bytes);

// Offset in a loader's file of its own record, or -1: the first record in
// its .data section, where the loader's initialised variables lie, as the
// image builder looks for it. A copy of the magic elsewhere in the file (in
// its code, its headers, a module) is not the loader's.
[[nodiscard]] int64_t find_in_loader(Byte_view file);

} // namespace Image_info
