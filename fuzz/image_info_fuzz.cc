// A post-processed loader image as "zo-image info" reads it: the image-info
// record found by its magic, then the area it points to, every module's
// strings, payload range and attribute block.
#include "area_reader.h"
#include "area_writer.h"
#include "boot_image/image_info.h"
#include "lib/bytes.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size > (1u << 20))
    return 0;
  std::vector<uint8_t> const image(data, data + size);
  int64_t const rec = Boot_image::find_image_info(image);
  if (rec < 0)
    return 0;
  uint8_t const *r = &image[static_cast<size_t>(rec)];
  if (Bytes::le32(r + Image_info::Stamp_off) == 0)
    return 0;

  Byte_view const file(image.data(), image.size());
  Boot_image::Read_area area;
  std::string error;
  if (!Boot_image::read_area(file, Bytes::le64(r + Image_info::Header_offset_off),
                             Bytes::le64(r + Image_info::Attr_offset_off), area, error))
    return 0;
  // The tool checksums each payload where the record says it lies; at()
  // throws, and so stops the fuzzer, for a range the reader let through
  // outside the file.
  for (Boot_image::Read_module const &m : area.modules)
    if (m.size)
      (void)(image.at(m.payload_offset) + image.at(m.payload_offset + m.size - 1));
  return 0;
}
