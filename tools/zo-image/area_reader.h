// Reading a boot-image area back out of an image file, every offset checked
// against the file.
#pragma once

#include "area_writer.h"
#include "lib/bytes.h"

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

// The area whose header lies at header_off and whose image attribute block
// lies at attr_off in file; false with a reason when anything is out of
// place.
bool read_area(Byte_view file, uint64_t header_off, uint64_t attr_off, Read_area &out,
               std::string &error);

// The entries of the attribute block at off and where they lie; false
// when the block is missing its magic or runs past the file.
bool read_attrs(Byte_view file, uint64_t off, std::vector<Attr> &out, Attr_place &place);

} // namespace Boot_image
