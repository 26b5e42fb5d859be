// The image-info record: 96 packed bytes among the loader's initialised
// variables. The image builder finds it in the file by its magic and points
// it at the boot-image area; the loader relocates it at start.
#pragma once

#include "lib/bytes.h"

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

// Offset of the first whole record in bytes, found by its magic, or -1.
// In a loader image the first one is the loader's own. For the host tools:
// the loader does not carry it (a second copy of the magic would precede
// its record).
[[nodiscard]] int64_t find(Byte_view bytes);

} // namespace Image_info
