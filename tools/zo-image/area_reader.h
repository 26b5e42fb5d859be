// Reading a boot-image area back out of an image file, every offset checked
// against the file.
#pragma once

#include "area_writer.h"
#include "lib/bytes.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace Boot_image {

struct Read_module
{
  uint8_t kind = 0;
  std::string name, cmdline, md5_a, md5_b;
  uint64_t record = 0;          // the module's record, in the file
  uint64_t payload_offset = 0;  // in the file
  uint32_t size = 0;
  std::vector<Attr> attrs;
};

struct Read_area
{
  std::string cmdline;
  std::vector<Attr> image_attrs;
  std::vector<Read_module> modules;
};

// The area whose header lies at header_off and whose image attribute block
// lies at attr_off in file; false with a reason when anything is out of
// place.
bool read_area(Byte_view file, uint64_t header_off, uint64_t attr_off, Read_area &out,
               std::string &error);

// The entries of the attribute block at off; false when the block is
// missing its magic or runs past the file.
bool read_attrs(Byte_view file, uint64_t off, std::vector<Attr> &out);

} // namespace Boot_image
