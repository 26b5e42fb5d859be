// The module-information header and the module records of the boot-image
// area, as byte offsets: the area is read through the byte helpers only.
#pragma once

#include "lib/page.h"

#include <stddef.h>
#include <stdint.h>

namespace Mod_header {

enum : size_t {
  Size = 56,
  Magic_off = 0x00, Magic_len = 32,
  Num_mods_off = 0x20,
  Cmdline_offset_off = 0x28,
  First_offset_off = 0x30,
};

// Exactly 32 characters, stored without a NUL.
inline constexpr char Magic[] = "<< Vurk-bootstrap-modinfo-hdr >>";
static_assert(sizeof(Magic) == Magic_len + 1, "header magic length");

} // namespace Mod_header

namespace Mod_info {

enum : size_t {
  Size = 96,
  Magic_off = 0x00, Magic_len = 32,
  Flags_off = 0x20,
  Data_offset_off = 0x28,
  Size_off = 0x30,
  Size2_off = 0x34,
  Name_offset_off = 0x38,
  Cmdline_offset_off = 0x40,
  Md5_a_offset_off = 0x48,
  Md5_b_offset_off = 0x50,
  Attr_offset_off = 0x58,
};

enum : uint64_t { Kind_mask = 7 };

inline constexpr char Magic[] = "<< Vurk-bootstrap-modinfo-mod >>";
static_assert(sizeof(Magic) == Magic_len + 1, "record magic length");

// Checksum strings: 32 lowercase hexadecimal digits and a NUL.
enum : size_t { Md5_hex_len = 32 };

} // namespace Mod_info

// Alignment of the area, of the payloads and of moved modules.
enum : uint64_t { Boot_image_page = Page_size };
