#include "area_reader.h"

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

bool read_attrs(Byte_view file, uint64_t off, std::vector<Attr> &out)
{
  Byte_view const block = file.from(off);
  if (off > file.size() || !Attributes::has_magic(block))
    return false;
  Attributes::Reader r(block.from(Attributes::Magic_len));
  Attributes::Entry e;
  while (r.next(e))
    out.push_back({text(e.key), text(e.value)});
  return !r.error();
}

bool read_area(Byte_view file, uint64_t header_off, uint64_t attr_off, Read_area &out,
               std::string &error)
{
  if (!read_attrs(file, attr_off, out.image_attrs)) {
    error = "image attribute block damaged";
    return false;
  }
  uint32_t num = 0;
  uint64_t cmd_off = 0, first = 0;
  if (!file.le32(header_off + Mod_header::Num_mods_off).get(num)
      || !file.le64(header_off + Mod_header::Cmdline_offset_off).get(cmd_off)
      || !file.le64(header_off + Mod_header::First_offset_off).get(first)) {
    error = "module-information header outside the file";
    return false;
  }
  if (!string_at(file, header_off + cmd_off, out.cmdline)) {
    error = "loader command line outside the file";
    return false;
  }
  for (uint32_t i = 0; i < num; ++i) {
    uint64_t const rec = header_off + first + uint64_t{Mod_info::Size} * i;
    Byte_view const r = file.sub(rec, Mod_info::Size);
    Read_module m;
    uint64_t flags = 0, data = 0, name = 0, cmdline = 0, a = 0, b = 0, attr = 0;
    if (r.size() != Mod_info::Size || !r.le64(Mod_info::Flags_off).get(flags)
        || !r.le64(Mod_info::Data_offset_off).get(data) || !r.le32(Mod_info::Size_off).get(m.size)
        || !r.le64(Mod_info::Name_offset_off).get(name)
        || !r.le64(Mod_info::Cmdline_offset_off).get(cmdline)
        || !r.le64(Mod_info::Md5_a_offset_off).get(a) || !r.le64(Mod_info::Md5_b_offset_off).get(b)
        || !r.le64(Mod_info::Attr_offset_off).get(attr)) {
      error = "module record " + std::to_string(i) + " outside the file";
      return false;
    }
    m.kind = static_cast<uint8_t>(flags & Mod_info::Kind_mask);
    m.payload_offset = rec + data;
    std::string const which = "module " + std::to_string(i) + ": ";
    if (!string_at(file, rec + name, m.name) || !string_at(file, rec + cmdline, m.cmdline)
        || !string_at(file, rec + a, m.md5_a) || !string_at(file, rec + b, m.md5_b)) {
      error = which + "string outside the file";
      return false;
    }
    if (m.size == 0 || !file.contains(m.payload_offset, m.size)) {
      error = which + "payload outside the file";
      return false;
    }
    if (attr != 0 && !read_attrs(file, rec + attr, m.attrs)) {
      error = which + "attribute block damaged";
      return false;
    }
    out.modules.push_back(std::move(m));
  }
  return true;
}

} // namespace Boot_image
