#include "image_reader.h"

#include "digest.h"
#include "pe_image.h"

#include "boot_image/area_records.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"

#include <stdio.h>

namespace {

std::string hex(uint64_t v)
{
  char buf[24];
  snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

bool damaged(std::string &error, std::string const &why)
{
  error = "damaged boot image: " + why;
  return false;
}

} // namespace

bool read_boot_image(Byte_view file, Boot_image_view &out, std::string &error)
{
  Pe_image pe;
  if (!parse_pe(file, pe, error, Pe_tail::Allowed)) {
    error = "not a boot image: " + error;
    return false;
  }
  if (!read_signatures(file, out.signatures, error))
    return false;
  // After the image only a signature's certificate table may follow, on
  // its 8-byte boundary.
  out.image_size = pe.size_of_image;
  Pe_signatures const &sigs = out.signatures;
  bool const tail_ok = sigs.is_signed()
                         ? sigs.table_offset >= pe.size_of_image
                             && sigs.table_offset - pe.size_of_image < 8
                             && sigs.table_offset + sigs.table_size == file.size()
                         : file.size() == pe.size_of_image;
  if (!tail_ok) {
    (void)parse_pe(file, pe, error);
    error = "not a boot image: " + (sigs.is_signed() ? "bytes after its certificate table"
                                                     : error);
    return false;
  }
  file = file.sub(0, pe.size_of_image);

  // The record lies among the loader's variables in .data, which the image
  // builder grew by the area; the first match is the loader's own.
  int64_t const at = Image_info::find_in_loader(file);
  if (at < 0) {
    error = "no image-info record";
    return false;
  }
  out.record = static_cast<uint64_t>(at);
  Parsed<Image_info::Fields> const record
    = Image_info::decode(file.sub(out.record, Image_info::Size));
  if (!record.ok())
    return damaged(error, record.error().what);
  Image_info::Fields const f = record.value();
  if (f.stamp == 0) {
    error = "carries no boot modules (not post-processed)";
    return false;
  }
  out.loader_end = f.loader_end;
  out.area_start = f.area_start;
  out.area_end = f.optional_addr;
  out.header = f.header_offset;
  uint64_t const attrs = f.attr_offset;

  // The loader is linked at 0 and its file is its memory image, so link
  // addresses are file offsets.
  // The loader's own check of the area's bounds, with the file as what the
  // firmware loads.
  Parse_error const bounds
    = Boot_image::check_area_bounds(out.area_start, out.area_end, 0, file.size());
  if (bounds.what == Boot_image::area_end_not_above_start)
    return damaged(error, "area end " + hex(out.area_end) + " not above the area start "
                              + hex(out.area_start));
  if (bounds)
    return damaged(error, "area end " + hex(out.area_end) + " past the end of the file ("
                              + hex(file.size()) + ")");
  if (out.area_start % Boot_image_page != 0
      || out.area_start < out.record + Image_info::Size)
    return damaged(error, "area start " + hex(out.area_start) + " out of place");
  if (out.header < out.area_start || out.header % 8 != 0)
    return damaged(error, "module-information header at " + hex(out.header) + " out of place");
  if (attrs < out.area_start)
    return damaged(error, "image attribute block at " + hex(attrs) + " out of place");

  // Nothing the area holds may lie outside it.
  Byte_view const upto_end = file.sub(0, out.area_end);
  if (!Boot_image::read_area(upto_end, out.header, attrs, out.area, error))
    return damaged(error, error);
  for (size_t i = 0; i < out.area.modules.size(); ++i)
    if (out.area.modules[i].payload_offset < out.area_start)
      return damaged(error, "module " + std::to_string(i) + ": payload outside the area");
  return true;
}

bool open_boot_image(std::string const &path, File_map &file, Boot_image_view &out,
                     std::string &error)
{
  if (!file.open(path, error))
    return false;
  if (!read_boot_image(Byte_view(file.data(), file.size()), out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

Module_digests module_digests(Byte_view file, Boot_image::Read_module const &m)
{
  Byte_view const payload = file.sub(m.payload_offset, m.size);
  Module_digests d;
  d.md5 = md5_hex(payload.data(), payload.size());
  d.sha256 = sha256_hex(payload.data(), payload.size());
  d.md5_ok = d.md5 == m.md5_b;
  return d;
}

int first_damaged_module(Byte_view file, Boot_image_view const &image)
{
  for (size_t i = 0; i < image.area.modules.size(); ++i) {
    Boot_image::Read_module const &m = image.area.modules[i];
    Byte_view const payload = file.sub(m.payload_offset, m.size);
    if (md5_hex(payload.data(), payload.size()) != m.md5_b)
      return static_cast<int>(i);
  }
  return -1;
}

std::string damaged_module(int index)
{
  return "damaged boot image: module " + std::to_string(index) + " does not match its checksum";
}
