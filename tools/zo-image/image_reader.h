// A boot image as info, verify and extract read it: the loader's PE image,
// its image-info record inside .data, the area the record points to, and
// every string, record, attribute block and payload inside that area.
#pragma once

#include "area_reader.h"
#include "file_map.h"
#include "pe_signature.h"
#include "lib/bytes.h"

#include <stdint.h>
#include <string>
#include <vector>

struct Boot_image_view
{
  uint64_t record = 0;      // file offset of the image-info record
  uint64_t loader_end = 0;  // file offsets, as the record holds them
  uint64_t area_start = 0;
  uint64_t area_end = 0;
  uint64_t header = 0;
  uint64_t image_size = 0;  // the PE image; a signed file's certificate table follows
  Pe_signatures signatures;
  Boot_image::Read_area area;
};

// False with a reason ("not a PE image", "damaged boot image: ...") when
// file is no boot image or any part of it lies out of place.
bool read_boot_image(Byte_view file, Boot_image_view &out, std::string &error);

// path mapped into file and read; errors begin with "'PATH': ".
bool open_boot_image(std::string const &path, File_map &file, Boot_image_view &out,
                     std::string &error);

struct Module_digests
{
  std::string md5, sha256;
  bool md5_ok = false;  // matches the digest stored in the image
};

Module_digests module_digests(Byte_view file, Boot_image::Read_module const &m);

// The index of the first module whose payload does not match its stored
// digest, or -1.
int first_damaged_module(Byte_view file, Boot_image_view const &image);

// "damaged boot image: module N does not match its checksum".
std::string damaged_module(int index);
