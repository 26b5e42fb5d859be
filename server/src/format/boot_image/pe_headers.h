// The headers a PE32+ image begins with: the DOS header's pointer to the
// PE signature, the COFF file header and the optional header. The loader
// reads them in its own memory image, zo-image in the files it packs,
// signs and shows.
#pragma once

#include "lib/bytes.h"
#include "lib/parse_error.h"

#include <stdint.h>

namespace Pe {

// Offsets inside the optional header of a PE32+ image.
enum : uint64_t {
  Opt_size_of_image = 56,
  Opt_rva_count = 108,
  Opt_directories = 112,
};

// A section header: its size and the offsets of its fields.
enum : uint64_t {
  Sect_size = 40,
  Sect_vsize = 8, Sect_vaddr = 12, Sect_raw_size = 16, Sect_raw_ptr = 20,
};

struct Headers
{
  uint64_t coff = 0;           // the COFF file header
  uint64_t optional = 0;       // the optional header, right behind it
  uint16_t sections = 0;       // section headers in the table
  uint16_t optional_size = 0;  // the optional header's size as the file header gives it

  // The section table follows the optional header.
  uint64_t section_table() const { return optional + optional_size; }
};

// What read_headers finds wrong.
extern char const not_pe[];
extern char const not_pe32_plus[];

// One section header's place and numbers.
struct Section
{
  uint64_t header = 0;  // where its header lies in the image
  uint32_t vaddr = 0, vsize = 0, raw_size = 0, raw_ptr = 0;
};

// Finds the headers in image: not_pe without the "MZ" and "PE\0\0"
// signatures (at the offset of the one missing), not_pe32_plus when the
// file header or the optional header's magic lies outside the bytes or the
// magic is not PE32+'s (at the file header).
Parsed<Headers> read_headers(Byte_view image);

// The first section named name (at most 8 characters; the table holds
// names NUL-padded to 8 bytes); false when there is none or the table
// leaves the image first.
[[nodiscard]] bool find_section(Byte_view image, Headers const &h, char const *name,
                                Section &out);

} // namespace Pe
