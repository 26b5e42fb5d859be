/*
 * Reads a boot image from the outside in and compares payloads with their stored MD5.
 * read_boot_image goes from the PE headers and signatures to the image-info record, then to the
 * area it points to, and fills the view as it goes. It sets the view's part before each stage, and
 * boot_image_error_message needs that part and the offsets read so far to word an error, so both
 * must get the same view. Digests are a separate step: module_digests and first_damaged_module
 * rely on the offsets of a view read without error, and sound_boot_image runs both steps in order.
 */
#include "image_reader.h"

#include "digest.h"
#include "hex_text.h"
#include "pe_image.h"

#include "boot_image/area_records.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"

namespace {

// What read_boot_image reports of its own checks.
char const bytes_after_table[] = "bytes after its certificate table";
// Errors are recognised by the address of these arrays, not by their text, so a check must return
// the array itself; an equal literal would miss its case in the message functions.
char const no_record[] = "no image-info record";
char const not_post_processed[] = "carries no boot modules (not post-processed)";
char const area_start_out_of_place[] = "area start out of place";
char const header_out_of_place[] = "module-information header out of place";
char const attr_block_out_of_place[] = "image attribute block out of place";
char const payload_outside_area[] = "payload outside the area";

// What lies out of place in the area: the messages name the offsets, the
// area's bounds from the record as far as it was read.
std::string area_message(Parse_error e, Boot_image_view const &v)
{
  if (e.what == Boot_image::area_end_not_above_start)
    return "area end " + hex_text(v.area_end) + " not above the area start "
           + hex_text(v.area_start);
  if (e.what == Boot_image::area_start_below_image || e.what == Boot_image::area_end_past_image)
    return "area end " + hex_text(v.area_end) + " past the end of the file ("
           + hex_text(v.image_size) + ")";
  if (e.what == area_start_out_of_place)
    return "area start " + hex_text(e.offset) + " out of place";
  if (e.what == header_out_of_place)
    return "module-information header at " + hex_text(e.offset) + " out of place";
  if (e.what == attr_block_out_of_place)
    return "image attribute block at " + hex_text(e.offset) + " out of place";
  if (e.what == payload_outside_area || Boot_image::is_module_error(e)) {
    // For a payload outside the area the error's offset is that of the module's record, not of the
    // payload, because module_at finds the index from it.
    std::string const index = std::to_string(Boot_image::module_at(v.area, e.offset));
    if (e.what == Boot_image::module_record_outside)
      return "module record " + index + " outside the file";
    return "module " + index + ": " + e.what;
  }
  return e.what;
}

} // namespace

Parse_error read_boot_image(Byte_view file, Boot_image_view &out)
{
  out.part = Boot_image_view::Part::Pe;
  out.file_size = file.size();
  // A signed file is longer than its image, so bytes after the image are let through here and
  // judged once the signatures are known.
  Parsed<Pe_image> const loose = parse_pe(file, Pe_tail::Allowed);
  if (!loose.ok())
    return loose.error();
  Pe_image const pe = loose.value();
  out.part = Boot_image_view::Part::Signatures;
  if (Parse_error const e = read_signatures(file, out.signatures))
    return e;
  // After the image only a signature's certificate table may follow, on
  // its 8-byte boundary.
  out.image_size = pe.size_of_image;
  Pe_signatures const &sigs = out.signatures;
  out.part = Boot_image_view::Part::Pe;
  // The first test keeps the unsigned subtraction in the second from wrapping. With an image of
  // 0x20000 bytes these tests let the table start at 0x20000 to 0x20007, and it must end exactly
  // where the file does.
  if (sigs.is_signed()) {
    if (sigs.table_offset < pe.size_of_image || sigs.table_offset - pe.size_of_image >= 8
        || sigs.table_offset + sigs.table_size != file.size())
      return Parse_error{bytes_after_table, pe.size_of_image};
  } else if (file.size() != pe.size_of_image) {
    return parse_pe(file).error();
  }
  // From here on the certificate table is cut off, so no later bound can reach into it.
  file = file.sub(0, pe.size_of_image);

  // The record lies among the loader's variables in .data, which the image
  // builder grew by the area; the first match is the loader's own.
  out.part = Boot_image_view::Part::Record;
  int64_t const at = Image_info::find_in_loader(file);
  if (at < 0)
    return Parse_error{no_record, pe.data_raw_ptr};
  out.record = static_cast<uint64_t>(at);
  Parsed<Image_info::Fields> const record
    = Image_info::decode(file.sub(out.record, Image_info::Size));
  // decode saw only the record's bytes, so its error offset is moved by the record's place to
  // become a file offset.
  if (!record.ok())
    return Parse_error{record.error().what, out.record + record.error().offset};
  Image_info::Fields const f = record.value();
  // open_loader demands the opposite, a zero stamp, so a file passes one of the two at most.
  if (f.stamp == 0)
    return Parse_error{not_post_processed, out.record};
  out.loader_end = f.loader_end;
  out.area_start = f.area_start;
  out.area_end = f.optional_addr;
  out.header = f.header_offset;
  out.attr_block = f.attr_offset;

  // The loader is linked at 0 and its file is its memory image, so link
  // addresses are file offsets.
  // The loader's own check of the area's bounds, with the file as what the
  // firmware loads.
  out.part = Boot_image_view::Part::Area;
  if (Parse_error const bounds
      = Boot_image::check_area_bounds(out.area_start, out.area_end, 0, file.size()))
    return bounds;
  // The area must start on a page boundary and behind the whole record, so the two cannot overlap.
  if (out.area_start % Boot_image_page != 0
      || out.area_start < out.record + Image_info::Size)
    return Parse_error{area_start_out_of_place, out.area_start};
  if (out.header < out.area_start || out.header % 8 != 0)
    return Parse_error{header_out_of_place, out.header};
  if (out.attr_block < out.area_start)
    return Parse_error{attr_block_out_of_place, out.attr_block};

  // Nothing the area holds may lie outside it.
  Byte_view const upto_end = file.sub(0, out.area_end);
  // The view still starts at file offset 0, so the record's offsets index it directly, and it
  // stops at the area's end. The lower bound of the payloads is left to the loop below.
  if (Parse_error const e = Boot_image::read_area(upto_end, out.header, out.attr_block, out.area))
    return e;
  for (Boot_image::Read_module const &m : out.area.modules)
    if (m.payload_offset < out.area_start)
      return Parse_error{payload_outside_area, m.record};
  out.part = Boot_image_view::Part::Done;
  return {};
}

std::string pe_error_message(Parse_error e, uint64_t file_size)
{
  if (e.what == pe_size_mismatch)
    return "file size " + std::to_string(file_size) + " is not the image size "
           + std::to_string(e.offset);
  return e.what;
}

std::string signature_error_message(Parse_error e)
{
  if (e.what == cert_entry_damaged)
    return "certificate table entry at " + std::to_string(e.offset) + " is damaged";
  return e.what;
}

std::string boot_image_error_message(Parse_error e, Boot_image_view const &out)
{
  using Part = Boot_image_view::Part;
  switch (out.part) {
  case Part::Pe:
    return "not a boot image: "
           + (e.what == bytes_after_table ? e.what : pe_error_message(e, out.file_size));
  case Part::Signatures: return signature_error_message(e);
  case Part::Record:
    if (e.what == no_record || e.what == not_post_processed)
      return e.what;
    return std::string("damaged boot image: ") + e.what;
  case Part::Area: return "damaged boot image: " + area_message(e, out);
  // A finished read has no error, so the return below gives an empty string for it.
  case Part::Done: break;
  }
  return e.what ? e.what : "";
}

bool open_boot_image(std::string const &path, File_map &file, Boot_image_view &out,
                     std::string &error)
{
  if (!file.open(path, error))
    return false;
  if (Parse_error const e = read_boot_image(Byte_view(file.data(), file.size()), out)) {
    error = "'" + path + "': " + boot_image_error_message(e, out);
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
  // The comparison is of hex text; the SHA-256 is not compared with anything here, only reported.
  d.md5_ok = d.md5 == m.md5_b;
  return d;
}

int first_damaged_module(Byte_view file, Boot_image_view const &image)
{
  for (size_t i = 0; i < image.area.modules.size(); ++i) {
    Boot_image::Read_module const &m = image.area.modules[i];
    Byte_view const payload = file.sub(m.payload_offset, m.size);
    // Only the MD5 is computed, and the search ends at the first mismatch, so later damage goes
    // unreported.
    if (md5_hex(payload.data(), payload.size()) != m.md5_b)
      return static_cast<int>(i);
  }
  return -1;
}

std::string damaged_module(int index)
{
  return "damaged boot image: module " + std::to_string(index) + " does not match its checksum";
}

bool sound_boot_image(Byte_view file, Boot_image_view &image, std::string &why)
{
  if (Parse_error const e = read_boot_image(file, image)) {
    why = boot_image_error_message(e, image);
    return false;
  }
  int const damaged = first_damaged_module(file, image);
  if (damaged >= 0) {
    why = damaged_module(damaged);
    return false;
  }
  return true;
}
