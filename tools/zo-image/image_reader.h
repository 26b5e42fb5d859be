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
  // The part read_boot_image was reading when it stopped (Done when it
  // read the whole image).
  enum class Part { Pe, Signatures, Record, Area, Done };
  Part part = Part::Pe;
  uint64_t record = 0;      // file offset of the image-info record
  uint64_t loader_end = 0;  // file offsets, as the record holds them
  uint64_t area_start = 0;
  uint64_t area_end = 0;
  uint64_t header = 0;
  uint64_t attr_block = 0;  // the image attribute block
  uint64_t file_size = 0;
  uint64_t image_size = 0;  // the PE image; a signed file's certificate table follows
  Pe_signatures signatures;
  Boot_image::Read_area area;
};

// The boot image in file, read into out; an error when file is no boot
// image or any part of it lies out of place.
[[nodiscard]] Parse_error read_boot_image(Byte_view file, Boot_image_view &out);

// The message for what read_boot_image found wrong, from out as it left
// it: "not a PE image", "damaged boot image: ...".
std::string boot_image_error_message(Parse_error e, Boot_image_view const &out);

// The messages for what parse_pe found wrong in a file of file_size bytes,
// and for what read_signatures found wrong.
std::string pe_error_message(Parse_error e, uint64_t file_size);
std::string signature_error_message(Parse_error e);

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

// Whether verify would take the image: it reads as a boot image and every
// payload matches its digest; otherwise why not, as verify says it.
bool sound_boot_image(Byte_view file, Boot_image_view &image, std::string &why);
