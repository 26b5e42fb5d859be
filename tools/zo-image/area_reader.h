// Reading a boot-image area back out of an image file, every offset checked
// against the file.
#pragma once

#include "area_writer.h"
#include "lib/bytes.h"
#include "lib/parse_error.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace Boot_image {

// Where an attribute block and its entries lie in the file.
struct Attr_place
{
  struct Entry
  {
    uint64_t marker = 0;  // the entry's marker byte
    uint64_t value = 0;   // its value's first byte
  };
  uint64_t block = 0;  // the magic; 0 for none
  uint64_t end = 0;    // the end marker
  std::vector<Entry> entries;  // in the order of the attributes
};

struct Read_module
{
  uint8_t kind = 0;
  std::string name, cmdline, md5_a, md5_b;
  uint64_t record = 0;          // the module's record, in the file
  uint64_t payload_offset = 0;  // in the file
  uint32_t size = 0;
  std::vector<Attr> attrs;
  Attr_place attr_place;
};

struct Read_area
{
  std::string cmdline;
  std::vector<Attr> image_attrs;
  Attr_place image_attr_place;
  std::vector<Read_module> modules;
};

// What read_area reports about one module: at the module's record. The
// module is the one after the last that out.modules holds, or one of those
// for a check the caller makes on them (module_error).
extern char const module_record_outside[];
extern char const module_string_outside[];
extern char const module_payload_outside[];
extern char const module_attrs_damaged[];

// The area whose header lies at header_off and whose image attribute block
// lies at attr_off in file, read into out; an error when anything is out
// of place.
[[nodiscard]] Parse_error read_area(Byte_view file, uint64_t header_off, uint64_t attr_off,
                                    Read_area &out);

// Whether e, from read_area, is about one module rather than the area.
bool is_module_error(Parse_error e);

// The index of the module whose record lies at record: one of
// area.modules, or the one after them that read_area stopped at.
size_t module_at(Read_area const &area, uint64_t record);

// The entries of the attribute block at off and where they lie; an error
// when the block is missing its magic or runs past the file.
[[nodiscard]] Parse_error read_attrs(Byte_view file, uint64_t off, std::vector<Attr> &out,
                                     Attr_place &place);

} // namespace Boot_image
