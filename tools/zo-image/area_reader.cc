/*
 * Follows offsets from the header through the module records to strings, attribute blocks and
 * payloads, copying text out of the file's bytes. read_area stops at the first failure and leaves
 * in out what it had read by then. A module's error carries its record's offset, which module_at
 * turns back into an index.
 */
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

char const module_record_outside[] = "module record outside the file";
char const module_string_outside[] = "string outside the file";
char const module_payload_outside[] = "payload outside the file";
char const module_attrs_damaged[] = "attribute block damaged";

// Entries read before a failure stay in out and place, and place.end then tells where the reader
// stopped.
Parse_error read_attrs(Byte_view file, uint64_t off, std::vector<Attr> &out, Attr_place &place)
{
  Byte_view const block = file.from(off);
  if (off > file.size() || !Attributes::has_magic(block))
    return Parse_error{"attribute block without its magic", off};
  uint64_t const entries = off + Attributes::Magic_len;
  Attributes::Reader r(block.from(Attributes::Magic_len));
  Attributes::Entry e;
  place.block = off;
  // The reader counts from behind the magic, so entries is added to get file offsets. With a block
  // at 0x100 holding key "a" and value "xy" in one-byte widths, the marker is at 0x104, the value
  // at 0x108 and the next marker at 0x10a.
  for (uint64_t marker = entries; r.next(e); marker = entries + r.offset()) {
    out.push_back({text(e.key), text(e.value)});
    place.entries.push_back({marker, static_cast<uint64_t>(e.value.data() - file.data())});
  }
  place.end = entries + r.offset();
  if (r.error())
    return Parse_error{"attribute block runs past the file", place.end};
  return {};
}

Parse_error read_area(Byte_view file, uint64_t header_off, uint64_t attr_off, Read_area &out)
{
  if (Parse_error const e = read_attrs(file, attr_off, out.image_attrs, out.image_attr_place))
    return Parse_error{"image attribute block damaged", e.offset};
  Area_view const area(file, 0);
  Mod_header_fields const h = decode_header(area, header_off);
  if (!h.whole())
    return Parse_error{"module-information header outside the file", header_off};
  if (!string_at(file, h.cmdline(), out.cmdline))
    return Parse_error{"loader command line outside the file", h.cmdline()};
  // A module joins out.modules after its last check, so on an error out.modules.size() is the
  // index of the one that failed.
  for (uint32_t i = 0; i < h.num_mods; ++i) {
    Mod_record const r = decode_record(area, h.record(i));
    if (!r.whole())
      return Parse_error{module_record_outside, h.record(i)};
    Read_module m;
    m.record = r.at;
    m.size = r.size;
    m.kind = static_cast<uint8_t>(r.kind());
    m.payload_offset = r.data_start();
    if (!string_at(file, r.name(), m.name) || !string_at(file, r.cmdline(), m.cmdline)
        || !string_at(file, r.md5_a(), m.md5_a) || !string_at(file, r.md5_b(), m.md5_b))
      return Parse_error{module_string_outside, r.at};
    if (m.size == 0 || !file.contains(m.payload_offset, m.size))
      return Parse_error{module_payload_outside, r.at};
    // An offset of 0 means no block; lay_out_area leaves it so for a module without attributes.
    if (r.attr_offset != 0 && read_attrs(file, r.attr_block(), m.attrs, m.attr_place))
      return Parse_error{module_attrs_damaged, r.at};
    out.modules.push_back(std::move(m));
  }
  return {};
}

// A new per-module message in read_area must be added here too, or it counts as an error of the
// area.
bool is_module_error(Parse_error e)
{
  return e.what == module_record_outside || e.what == module_string_outside
         || e.what == module_payload_outside || e.what == module_attrs_damaged;
}

size_t module_at(Read_area const &area, uint64_t record)
{
  size_t i = 0;
  while (i < area.modules.size() && area.modules[i].record != record)
    ++i;
  return i;
}

} // namespace Boot_image
