// zo-image info: what a boot image carries, each payload checked against
// its stored digest; as a table for people or as JSON for programs.
#include "command.h"
#include "command_line.h"
#include "image_reader.h"
#include "text_output.h"

#include "boot_image/mod_kind.h"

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

std::string attr_text(std::vector<Boot_image::Attr> const &attrs)
{
  std::string s;
  for (Boot_image::Attr const &a : attrs)
    s += (s.empty() ? "" : ", ") + a.key + (a.value.empty() ? "" : "=" + a.value);
  return s;
}

std::string attr_json(std::vector<Boot_image::Attr> const &attrs)
{
  std::string s = "[";
  for (Boot_image::Attr const &a : attrs)
    s += std::string(s.size() > 1 ? ", " : "") + "{\"key\": " + json_string(a.key)
         + ", \"value\": " + json_string(a.value) + "}";
  return s + "]";
}

// Every line stays within 100 columns but for the image's own long texts:
// the fixed columns come first, the name last, the rest on lines below.
void print_table(std::string const &path, Boot_image_view const &img,
                 std::vector<Module_digests> const &digests, bool verbose)
{
  printf("image                %s\n", printable(path).c_str());
  printf("boot-image area      0x%llx-0x%llx, %zu modules\n",
         static_cast<unsigned long long>(img.area_start),
         static_cast<unsigned long long>(img.area_end), img.area.modules.size());
  printf("loader command line  %s\n", printable(img.area.cmdline).c_str());
  if (!img.signatures.is_signed())
    printf("signature: none\n");
  for (std::string const &signer : img.signatures.signers)
    printf("signature: signed by %s\n", printable(signer).c_str());
  if (verbose) {
    printf("image attributes\n");
    for (Boot_image::Attr const &a : img.area.image_attrs)
      printf("  %-22s %s\n", printable(a.key).c_str(), printable(a.value).c_str());
  }
  printf("\n%3s  %-8s  %10s  %-10s  %s\n", "idx", "kind", "size", "payload at", "name");
  for (size_t i = 0; i < img.area.modules.size(); ++i) {
    Boot_image::Read_module const &m = img.area.modules[i];
    Module_digests const &d = digests[i];
    printf("%3zu  %-8s  %10u  0x%08llx  %s\n", i, kind_name(m.kind), m.size,
           static_cast<unsigned long long>(m.payload_offset), printable(m.name).c_str());
    printf("       cmdline     %s\n", printable(m.cmdline).c_str());
    if (!m.attrs.empty())
      printf("       attributes  %s\n", printable(attr_text(m.attrs)).c_str());
    printf("       md5         %s %s\n", d.md5.c_str(), d.md5_ok ? "ok" : "MISMATCH");
    printf("       sha256      %s\n", d.sha256.c_str());
  }
}

void print_json(std::string const &path, Boot_image_view const &img,
                std::vector<Module_digests> const &digests)
{
  printf("{\n  \"image\": %s,\n", json_string(path).c_str());
  printf("  \"area_start\": %llu,\n  \"area_end\": %llu,\n",
         static_cast<unsigned long long>(img.area_start),
         static_cast<unsigned long long>(img.area_end));
  printf("  \"cmdline\": %s,\n", json_string(img.area.cmdline).c_str());
  std::string signers;
  for (std::string const &signer : img.signatures.signers)
    signers += (signers.empty() ? "" : ", ") + json_string(signer);
  printf("  \"signed_by\": [%s],\n", signers.c_str());
  printf("  \"attributes\": %s,\n", attr_json(img.area.image_attrs).c_str());
  printf("  \"modules\": [");
  for (size_t i = 0; i < img.area.modules.size(); ++i) {
    Boot_image::Read_module const &m = img.area.modules[i];
    Module_digests const &d = digests[i];
    printf("%s\n    {\"index\": %zu, \"kind\": \"%s\", \"name\": %s, \"cmdline\": %s,\n"
           "     \"size\": %u, \"offset\": %llu, \"attributes\": %s,\n"
           "     \"md5\": \"%s\", \"md5_ok\": %s, \"sha256\": \"%s\"}",
           i ? "," : "", i, kind_name(m.kind), json_string(m.name).c_str(),
           json_string(m.cmdline).c_str(), m.size,
           static_cast<unsigned long long>(m.payload_offset), attr_json(m.attrs).c_str(),
           d.md5.c_str(), d.md5_ok ? "true" : "false", d.sha256.c_str());
  }
  printf("%s]\n}\n", img.area.modules.empty() ? "" : "\n  ");
}

int info(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {{"--verbose", "-v", false}, {"--json", nullptr, false}},
                          cl, error))
    return usage_error(self, error);
  if (cl.operands.size() != 1)
    return usage_error(self, "info takes one image");
  std::string const &path = cl.operands[0];

  File_map file;
  Boot_image_view img;
  if (!open_boot_image(path, file, img, error))
    return fail(error);
  Byte_view const bytes(file.data(), file.size());
  std::vector<Module_digests> digests;
  int bad = -1;
  for (size_t i = 0; i < img.area.modules.size(); ++i) {
    digests.push_back(module_digests(bytes, img.area.modules[i]));
    if (!digests.back().md5_ok && bad < 0)
      bad = static_cast<int>(i);
  }
  if (cl.has("--json"))
    print_json(path, img, digests);
  else
    print_table(path, img, digests, cl.has("--verbose"));
  if (bad >= 0)
    return fail("'" + path + "': damaged boot image: module " + std::to_string(bad)
                + " does not match its checksum");
  return Exit_ok;
}

} // namespace

extern Command const info_command{
  "info", "[-v|--verbose] [--json] IMAGE.efi",
  "list a boot image's modules and check their digests (-v: also the image attributes)", info};
