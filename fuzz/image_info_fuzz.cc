// A post-processed loader image as "zo-image info", verify and extract read
// it: the PE image, the image-info record found by its magic in .data, then
// the area it points to, every module's strings, payload range and
// attribute block.
#include "image_reader.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size > (1u << 20))
    return 0;
  std::vector<uint8_t> const image(data, data + size);
  Byte_view const file(image.data(), image.size());
  Boot_image_view view;
  if (Parse_error const e = read_boot_image(file, view)) {
    // Every error has its message.
    if (boot_image_error_message(e, view).empty())
      __builtin_trap();
    return 0;
  }
  // The tool hashes and extracts each payload where the record says it
  // lies; at() throws, and so stops the fuzzer, for a range the reader let
  // through outside the area.
  for (Boot_image::Read_module const &m : view.area.modules) {
    if (m.payload_offset < view.area_start || m.size == 0)
      __builtin_trap();
    (void)(image.at(m.payload_offset) + image.at(m.payload_offset + m.size - 1));
    if (m.payload_offset + m.size > view.area_end)
      __builtin_trap();
  }
  (void)first_damaged_module(file, view);
  return 0;
}
