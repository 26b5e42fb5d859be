// The loader's PE image as our build links it: the section table and the
// image size that must grow so the firmware loads the boot-image area too.
#pragma once

#include "lib/bytes.h"
#include "lib/parse_error.h"

#include <stdint.h>
#include <string>

struct Pe_image
{
  uint64_t size_of_image_off = 0;  // file offset of SizeOfImage
  uint32_t size_of_image = 0;
  uint64_t data_header_off = 0;    // file offset of the .data section header
  uint32_t data_vaddr = 0;
  uint32_t data_vsize = 0;
  uint32_t data_raw_size = 0;
  uint32_t data_raw_ptr = 0;
};

// What may follow the image in the file: nothing (a loader, an image as
// build writes it), or anything, such as a signed image's certificate
// table, which the caller then accounts for.
enum class Pe_tail { None, Allowed };

// What parse_pe reports when the file does not end where the image does
// (or the image's size is no whole number of pages): at the image's size.
extern char const pe_size_mismatch[];

// Checks that file is a PE32+ image whose .data section is its last and
// ends at SizeOfImage, where the file ends too (or its tail begins).
Parsed<Pe_image> parse_pe(Byte_view file, Pe_tail tail = Pe_tail::None);

// Grows .data and the image by extra bytes (a multiple of 4096) in the
// headers of file, which parse_pe accepted.
void extend_pe(uint8_t *file, Pe_image const &pe, uint32_t extra);
