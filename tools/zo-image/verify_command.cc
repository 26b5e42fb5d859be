// zo-image verify: the checks of info, answered by the exit code (0: sound);
// with --cert also the Secure Boot signature, checked by sbverify. What
// fails is named on standard error; -v lists every check and its verdict.
#include "command.h"
#include "command_line.h"
#include "image_reader.h"
#include "signing.h"
#include "text_output.h"

#include <stdio.h>
#include <unistd.h>

namespace {

// The verdicts, printed as they come with -v; the first failure is the
// message on standard error.
struct Verdicts
{
  std::string path;
  bool verbose = false;
  std::string first_failure;

  void ok(std::string const &check) const
  {
    if (verbose)
      printf("ok      %s\n", check.c_str());
  }
  bool failed(std::string const &check, std::string const &why)
  {
    if (verbose)
      printf("FAILED  %s: %s\n", check.c_str(), why.c_str());
    if (first_failure.empty())
      first_failure = why;
    return false;
  }
  int status() const
  {
    if (first_failure.empty())
      return Exit_ok;
    fflush(stdout);
    return fail("'" + path + "': " + first_failure);
  }
};

constexpr Option_spec verify_options[] = {
  {"--verbose", "-v", nullptr, "list each check as it is made, and go on after a failed one"},
  {"--cert", nullptr, "CERT", "also check the Secure Boot signature against this certificate "
                              "(PEM)"},
};

int verify(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {self.options}, cl, error))
    return usage_error(self, error);
  if (cl.operands.size() != 1)
    return usage_error(self, "verify takes one image");
  Verdicts v;
  v.path = cl.operands[0];
  v.verbose = cl.has("--verbose");

  // A certificate that cannot be read is the caller's mistake, not the
  // image's: said before the image is looked at.
  if (cl.has("--cert") && !check_certificate(cl.value("--cert"), error))
    return fail(error);
  File_map file;
  if (!file.open(v.path, error))
    return fail(error);
  Byte_view const bytes(file.data(), file.size());
  Boot_image_view img;
  if (Parse_error const e = read_boot_image(bytes, img)) {
    v.failed("boot-image layout", boot_image_error_message(e, img));
    return v.status();
  }
  v.ok("boot-image layout: " + std::to_string(img.area.modules.size()) + " modules");
  for (size_t i = 0; i < img.area.modules.size(); ++i) {
    Boot_image::Read_module const &m = img.area.modules[i];
    std::string const check = "module " + std::to_string(i) + " (" + printable(m.name)
                              + "): checksum";
    Module_digests const d = module_digests(bytes, m);
    if (d.md5_ok) {
      v.ok(check);
      continue;
    }
    v.failed(check, damaged_module(static_cast<int>(i)));
    if (!v.verbose)
      return v.status();
    printf("        stored md5 %s, payload md5 %s\n", printable(m.md5_b).c_str(),
           d.md5.c_str());
  }
  if (!cl.has("--cert") || !v.first_failure.empty())
    return v.status();

  std::string const check = "signature with '" + cl.value("--cert") + "'";
  if (!img.signatures.is_signed()) {
    v.failed(check, "not signed");
    return v.status();
  }
  // The checker reads the mapped file itself, or a copy where it could not
  // be mapped.
  int const copy = file.fd() >= 0 ? -1 : memory_file(file.data(), file.size(), error);
  if (file.fd() < 0 && copy < 0)
    return fail(error);
  bool const ok = verify_signature(copy >= 0 ? copy : file.fd(), cl.value("--cert"), error);
  if (copy >= 0)
    close(copy);
  if (ok)
    v.ok(check);
  else
    v.failed(check, error);
  return v.status();
}

} // namespace

extern Command const verify_command{
  "verify", "[-v|--verbose] IMAGE.efi [--cert CERT]",
  "check a boot image as info does; the exit code is the answer (0: sound)", verify_options,
  false, verify};
