/*
 * Turns a linked loader into a boot image in two steps. open_loader accepts only an unsigned
 * loader whose image-info stamp is still zero, and keeps its headers and the record's offset;
 * write_image uses these to patch the loader's bytes in memory and then writes loader, area and
 * payloads in one forward pass. The patching must come before the first write, since nothing
 * already written is revisited.
 */
#include "image_writer.h"

#include "image_reader.h"
#include "output_file.h"
#include "pe_signature.h"

#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"

bool open_loader(std::string const &path, Loader_image &out, std::string &error)
{
  out.path = path;
  std::string const what = "loader '" + path + "'";
  if (!out.file.open(path, error, Max_input_size, File_map::Copy_on_write))
    return false;
  Byte_view const bytes(out.file.data(), out.file.size());
  if (Parsed<Pe_image> const pe = parse_pe(bytes, Pe_tail::Allowed); !pe.ok()) {
    error = what + ": " + pe_error_message(pe.error(), bytes.size());
    return false;
  }
  // A signature covers the loader as it is; packing would void it, and
  // the signed loader is not the size its headers say.
  Pe_signatures sigs;
  if (Parse_error const e = read_signatures(bytes, sigs)) {
    error = what + ": " + signature_error_message(e);
    return false;
  }
  if (sigs.is_signed()) {
    error = what + " is signed" + (sigs.signers.empty() ? "" : " by " + sigs.signers[0])
            + ": packing would void its signature; pack the unsigned loader and sign the image "
              "(build --sign-key KEY --sign-cert CERT)";
    return false;
  }
  // With signed loaders turned away, the parse is repeated without the allowance for trailing
  // bytes.
  Parsed<Pe_image> const pe = parse_pe(bytes);
  if (!pe.ok()) {
    error = what + ": " + pe_error_message(pe.error(), bytes.size());
    return false;
  }
  out.pe = pe.value();
  // The record lies among the loader's initialised variables.
  int64_t const at = Image_info::find_in_loader(bytes);
  if (at < 0) {
    error = what + " has no image-info record";
    return false;
  }
  out.info = static_cast<uint64_t>(at);
  if (Bytes::le32(out.file.data() + out.info + Image_info::Stamp_off) != 0) {
    error = what + " was already post-processed (it is a boot image)";
    return false;
  }
  return true;
}

bool write_image(Loader_image &loader, Boot_image::Area_input const &in,
                 std::vector<File_map> const &files, Output_file &out, std::string &error)
{
  // Laid out without the payloads: they go out from where they were read.
  Boot_image::Area const area = Boot_image::lay_out_area(in);
  uint64_t const start = loader.pe.size_of_image;
  // This also keeps the cast of the area size to 32 bits below from losing bits.
  if (start + area.size > 0xffffffffull) {
    error = "the image would be larger than 4 GiB";
    return false;
  }
  uint8_t *const bytes = loader.file.writable_data();
  // The layout counts from the area's start; adding the loader's size gives the file offsets
  // read_boot_image expects.
  Boot_image::fill_image_info(bytes + loader.info, {start, start, start + area.size,
                                                    start + area.header_offset, start});
  extend_pe(bytes, loader.pe, static_cast<uint32_t>(area.size));

  out.write(bytes, loader.file.size());
  out.write(area.bytes.data(), area.bytes.size());
  for (size_t i = 0; i < in.modules.size(); ++i) {
    // Pads up to the payload: with start 0x20000, payload offset 0x3000 and 0x22f80 bytes written,
    // 0x80 zeros go out. The subtraction is unsigned, so the offsets must ascend in module order.
    out.write_zeros(start + area.payload_offsets[i] - out.written());
    out.write_file(files[i].fd(), files[i].data(), files[i].size());
  }
  out.write_zeros(start + area.size - out.written());
  return out.check(error);
}
