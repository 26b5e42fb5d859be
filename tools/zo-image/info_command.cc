// zo-image info: what a boot image carries, each payload checked against
// its stored digest.
#include "area_reader.h"
#include "command.h"
#include "command_line.h"
#include "digest.h"
#include "file_map.h"
#include "pe_signature.h"

#include "boot_image/image_info.h"
#include "boot_image/mod_kind.h"
#include "lib/bytes.h"

#include <stdio.h>

namespace {

char const *kind_name(uint8_t k)
{
  switch (static_cast<Mod_kind>(k)) {
  case Mod_kind::Plain: return "module";
  case Mod_kind::Kernel: return "kernel";
  case Mod_kind::Zeltor: return "zeltor";
  case Mod_kind::Roottask: return "roottask";
  }
  return "kind?";
}

int info(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {}, cl, error))
    return usage_error(self, error);
  if (cl.operands.size() != 1)
    return usage_error(self, "info takes one image");
  std::string const &path = cl.operands[0];

  std::vector<uint8_t> image;
  if (!read_file(path, image, error))
    return fail(error);
  int64_t const rec = Boot_image::find_image_info(image);
  if (rec < 0)
    return fail("'" + path + "' has no image-info record");
  uint8_t const *r = &image[rec];
  if (Bytes::le32(r + Image_info::Stamp_off) == 0)
    return fail("'" + path + "' carries no boot modules (not post-processed)");

  // The loader is linked at 0 and its file is its memory image, so link
  // addresses are file offsets.
  Byte_view const file(image.data(), image.size());
  Boot_image::Read_area area;
  if (!Boot_image::read_area(file, Bytes::le64(r + Image_info::Header_offset_off),
                             Bytes::le64(r + Image_info::Attr_offset_off), area, error))
    return fail("'" + path + "': damaged boot image: " + error);

  Pe_signatures sigs;
  if (!read_signatures(file, sigs, error))
    return fail("'" + path + "': " + error);

  printf("loader command line: %s\n", area.cmdline.c_str());
  if (!sigs.is_signed())
    printf("signature: none\n");
  for (std::string const &signer : sigs.signers)
    printf("signature: signed by %s\n", signer.c_str());
  printf("%-4s %-9s %-20s %-40s %10s  %-24s %s\n", "idx", "kind", "name", "command line",
         "size", "attributes", "md5");
  int bad = -1;
  for (size_t i = 0; i < area.modules.size(); ++i) {
    Boot_image::Read_module const &m = area.modules[i];
    std::string attrs;
    for (Boot_image::Attr const &a : m.attrs)
      attrs += (attrs.empty() ? "" : ",") + a.key + "=" + a.value;
    bool const ok = md5_hex(&image[m.payload_offset], m.size) == m.md5_b;
    if (!ok && bad < 0)
      bad = static_cast<int>(i);
    printf("%-4zu %-9s %-20s %-40s %10u  %-24s %s\n", i, kind_name(m.kind), m.name.c_str(),
           m.cmdline.c_str(), m.size, attrs.empty() ? "-" : attrs.c_str(),
           ok ? "ok" : "MISMATCH");
  }
  if (bad >= 0)
    return fail("'" + path + "': damaged boot image: module " + std::to_string(bad)
                + " does not match its checksum");
  return Exit_ok;
}

} // namespace

extern Command const info_command{
  "info", "IMAGE.efi", "list the modules of a boot image and check their digests", info};
