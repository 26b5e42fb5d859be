#include "area_reader.h"

#include "boot_image/area_records.h"
#include "boot_image/attributes.h"
#include "boot_image/mod_header.h"

namespace Boot_image {

namespace {

std::string text(Byte_view v)
{
  return std::string(reinterpret_cast<char const *>(v.data()), v.size());
}

bool string_at(Byte_view file, uint64_t off, std::string &s)
{
  uint64_t n = 0;
  if (!file.strlen_at(off).get(n))
    return false;
  s = text(file.sub(off, n));
  return true;
}

} // namespace

bool read_attrs(Byte_view file, uint64_t off, std::vector<Attr> &out, Attr_place &place)
{
  Byte_view const block = file.from(off);
  if (off > file.size() || !Attributes::has_magic(block))
    return false;
  uint64_t const entries = off + Attributes::Magic_len;
  Attributes::Reader r(block.from(Attributes::Magic_len));
  Attributes::Entry e;
  place.block = off;
  for (uint64_t marker = entries; r.next(e); marker = entries + r.offset()) {
    out.push_back({text(e.key), text(e.value)});
    place.entries.push_back({marker, static_cast<uint64_t>(e.value.data() - file.data())});
  }
  place.end = entries + r.offset();
  return !r.error();
}

bool read_area(Byte_view file, uint64_t header_off, uint64_t attr_off, Read_area &out,
               std::string &error)
{
  if (!read_attrs(file, attr_off, out.image_attrs, out.image_attr_place)) {
    error = "image attribute block damaged";
    return false;
  }
  Area_view const area(file, 0);
  Mod_header_fields const h = decode_header(area, header_off);
  if (!h.whole()) {
    error = "module-information header outside the file";
    return false;
  }
  if (!string_at(file, h.cmdline(), out.cmdline)) {
    error = "loader command line outside the file";
    return false;
  }
  for (uint32_t i = 0; i < h.num_mods; ++i) {
    Mod_record const r = decode_record(area, h.record(i));
    if (!r.whole()) {
      error = "module record " + std::to_string(i) + " outside the file";
      return false;
    }
    Read_module m;
    m.record = r.at;
    m.size = r.size;
    m.kind = static_cast<uint8_t>(r.kind());
    m.payload_offset = r.data_start();
    std::string const which = "module " + std::to_string(i) + ": ";
    if (!string_at(file, r.name(), m.name) || !string_at(file, r.cmdline(), m.cmdline)
        || !string_at(file, r.md5_a(), m.md5_a) || !string_at(file, r.md5_b(), m.md5_b)) {
      error = which + "string outside the file";
      return false;
    }
    if (m.size == 0 || !file.contains(m.payload_offset, m.size)) {
      error = which + "payload outside the file";
      return false;
    }
    if (r.attr_offset != 0 && !read_attrs(file, r.attr_block(), m.attrs, m.attr_place)) {
      error = which + "attribute block damaged";
      return false;
    }
    out.modules.push_back(std::move(m));
  }
  return true;
}

} // namespace Boot_image
