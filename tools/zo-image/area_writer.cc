/*
 * Builds the area in one growing byte vector: image attributes, header, records, strings, module
 * attribute blocks, then page-aligned payloads. lay_out_area does all but the payload bytes, and
 * write_area extends its result and copies them in. Places are kept as offsets, not pointers,
 * because appending can move the vector's storage. Offsets stored in the header count from the
 * header, those in a record from that record.
 */
#include "area_writer.h"

#include "boot_image/attributes.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <string.h>

namespace Boot_image {

namespace {

// Code c stands for 1 << c bytes: a length of 300 gives code 1, two bytes.
uint8_t width_for(uint64_t v)
{
  if (v <= 0xff) return 0;
  if (v <= 0xffff) return 1;
  if (v <= 0xffffffffull) return 2;
  return 3;
}

// Lowest byte first: 300 with code 1 becomes 2c 01. The code must be wide enough for v, since
// higher bytes are dropped.
void put_width(std::vector<uint8_t> &out, uint64_t v, uint8_t code)
{
  for (unsigned i = 0; i < (1u << code); ++i, v >>= 8)
    out.push_back(static_cast<uint8_t>(v));
}

void append(std::vector<uint8_t> &out, std::string const &s)
{
  out.insert(out.end(), s.begin(), s.end());
}

// Rounds up to a multiple of align: 13 becomes 16 for align 8, and 16 stays.
void pad_to(std::vector<uint8_t> &out, uint64_t align)
{
  out.resize((out.size() + align - 1) / align * align, 0);
}

// Returns where the string starts. An empty one still takes its terminator and so has a valid
// offset.
uint64_t put_string(std::vector<uint8_t> &out, std::string const &s)
{
  uint64_t const at = out.size();
  append(out, s);
  out.push_back(0);
  return at;
}

void put64(std::vector<uint8_t> &out, uint64_t off, uint64_t v) { Bytes::put_le64(&out[off], v); }
void put32(std::vector<uint8_t> &out, uint64_t off, uint32_t v) { Bytes::put_le32(&out[off], v); }

} // namespace

std::vector<uint8_t> encode_attrs(std::vector<Attr> const &attrs)
{
  std::vector<uint8_t> out(Attributes::Magic, Attributes::Magic + Attributes::Magic_len);
  for (Attr const &a : attrs) {
    uint8_t const kw = a.key_width == Auto_width ? width_for(a.key.size()) : a.key_width;
    uint8_t const vw = a.value_width == Auto_width ? width_for(a.value.size()) : a.value_width;
    // Both lengths come before the key: "a" with "xy" is the marker, 1, 2, then a, x, y.
    out.push_back(Attributes::entry_marker(kw, vw));
    put_width(out, a.key.size(), kw);
    put_width(out, a.value.size(), vw);
    append(out, a.key);
    append(out, a.value);
  }
  out.push_back(Attributes::End_marker);
  return out;
}

Area lay_out_area(Area_input const &in)
{
  Area area;
  std::vector<uint8_t> &out = area.bytes;
  out = encode_attrs(in.image_attrs);
  pad_to(out, 8);

  uint64_t const header = out.size();
  area.header_offset = header;
  size_t const n = in.modules.size();
  // The records are reserved before any string is appended, so record(i) stays fixed. Zero filling
  // matters: the attribute offset of a module without attributes is not written later and must
  // read as 0.
  out.resize(header + Mod_header::Size + Mod_info::Size * n, 0);
  memcpy(&out[header], Mod_header::Magic, Mod_header::Magic_len);
  put32(out, header + Mod_header::Num_mods_off, static_cast<uint32_t>(n));
  put64(out, header + Mod_header::First_offset_off, Mod_header::Size);

  auto record = [&](size_t i) { return header + Mod_header::Size + Mod_info::Size * i; };

  // put_string grows out, which is fine here: put64 takes the vector by reference and indexes it
  // after its arguments are evaluated.
  put64(out, header + Mod_header::Cmdline_offset_off, put_string(out, in.cmdline) - header);
  for (size_t i = 0; i < n; ++i) {
    Module_input const &m = in.modules[i];
    uint64_t const r = record(i);
    uint64_t const name = put_string(out, m.name);
    uint64_t const cmdline = put_string(out, m.cmdline);
    uint64_t const a = put_string(out, m.md5_a);
    uint64_t const b = put_string(out, m.md5_b);
    memcpy(&out[r], Mod_info::Magic, Mod_info::Magic_len);
    put64(out, r + Mod_info::Flags_off, m.kind & Mod_info::Kind_mask);
    put32(out, r + Mod_info::Size_off, static_cast<uint32_t>(m.size()));
    put32(out, r + Mod_info::Size2_off, static_cast<uint32_t>(m.size()));
    put64(out, r + Mod_info::Name_offset_off, name - r);
    put64(out, r + Mod_info::Cmdline_offset_off, cmdline - r);
    put64(out, r + Mod_info::Md5_a_offset_off, a - r);
    put64(out, r + Mod_info::Md5_b_offset_off, b - r);
  }
  for (size_t i = 0; i < n; ++i) {
    if (in.modules[i].attrs.empty())
      continue;
    uint64_t const at = out.size();
    std::vector<uint8_t> const block = encode_attrs(in.modules[i].attrs);
    out.insert(out.end(), block.begin(), block.end());
    put64(out, record(i) + Mod_info::Attr_offset_off, at - record(i));
  }
  // Payloads start on page boundaries, one after the other.
  uint64_t at = out.size();
  // Counts positions without growing out. With 5000 bytes so far and payloads of 100 and 5000
  // bytes, they start at 8192 and 12288, and the size is page_up(17288) = 20480.
  for (size_t i = 0; i < n; ++i) {
    at = page_up(at);
    area.payload_offsets.push_back(at);
    put64(out, record(i) + Mod_info::Data_offset_off, at - record(i));
    at += in.modules[i].size();
  }
  area.size = page_up(at);
  return area;
}

Area write_area(Area_input const &in)
{
  Area area = lay_out_area(in);
  area.bytes.resize(area.size, 0);
  for (size_t i = 0; i < in.modules.size(); ++i) {
    Module_input const &m = in.modules[i];
    // An empty last payload can have an offset equal to area.size, which must not be indexed.
    if (m.size() != 0)
      memcpy(&area.bytes[area.payload_offsets[i]], m.data(), m.size());
  }
  return area;
}

// Writes the listed fields and leaves the record's other bytes as they are.
void fill_image_info(uint8_t *rec, Image_info_fields const &f)
{
  using namespace Image_info;
  Bytes::put_le32(rec + Stamp_off, Builder_stamp);
  Bytes::put_le64(rec + Reserved3_off, Builder_reserved);
  Bytes::put_le64(rec + Image_base_off, 0);
  Bytes::put_le64(rec + Loader_end_off, f.loader_end);
  Bytes::put_le64(rec + Area_start_off, f.area_start);
  Bytes::put_le64(rec + Optional_addr_off, f.area_end);
  Bytes::put_le64(rec + Header_offset_off, f.header_offset);
  Bytes::put_le64(rec + Attr_offset_off, f.attr_offset);
}

} // namespace Boot_image
