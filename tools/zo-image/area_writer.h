// Writing the boot-image area and filling the image-info record: the one
// writer that the image builder and the host tests use.
#pragma once

#include "lib/bytes.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace Boot_image {

// Width codes 0-3 (1, 2, 4, 8 bytes); Auto picks the smallest that fits.
enum : uint8_t { Auto_width = 0xff };

struct Attr
{
  std::string key;
  std::string value;
  uint8_t key_width = Auto_width;
  uint8_t value_width = Auto_width;
};

struct Module_input
{
  uint8_t kind = 0;
  std::string name;
  std::string cmdline;
  std::vector<uint8_t> payload;
  // Or bytes held elsewhere (the builder's file mappings): used when set.
  uint8_t const *mapped = nullptr;
  size_t mapped_size = 0;
  std::string md5_a;  // digest strings as stored, 32 hex digits each
  std::string md5_b;
  std::vector<Attr> attrs;  // no block at all when empty

  uint8_t const *data() const { return mapped ? mapped : payload.data(); }
  size_t size() const { return mapped ? mapped_size : payload.size(); }
};

struct Area_input
{
  std::string cmdline;
  std::vector<Attr> image_attrs;
  std::vector<Module_input> modules;
};

struct Area
{
  std::vector<uint8_t> bytes;  // starts with the image attribute block
  uint64_t header_offset = 0;  // of the module-information header
  std::vector<uint64_t> payload_offsets;
  uint64_t size = 0;           // of the whole area, payloads included
};

// "ATTR", the entries, the end marker.
std::vector<uint8_t> encode_attrs(std::vector<Attr> const &attrs);

// The area laid out for a start on a 4096-byte boundary; its size is a
// multiple of 4096.
Area write_area(Area_input const &in);

// The same layout with bytes ending before the first payload: the caller
// writes the payloads at payload_offsets and zeros up to size (a builder
// that streams them out need not hold them twice).
Area lay_out_area(Area_input const &in);

// Link-time addresses the image-info record points at (the loader image is
// linked at 0, so they equal offsets from the load address).
struct Image_info_fields
{
  uint64_t loader_end;
  uint64_t area_start;
  uint64_t area_end;
  uint64_t header_offset;
  uint64_t attr_offset;
};

// Fills the 96 bytes at rec, keeping its magic.
void fill_image_info(uint8_t *rec, Image_info_fields const &f);

} // namespace Boot_image
