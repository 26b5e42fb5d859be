// zo-image verify: the checks of info, answered by the exit code alone;
// with --cert also the Secure Boot signature, checked by sbverify.
#include "command.h"
#include "command_line.h"
#include "image_reader.h"
#include "signing.h"

#include <unistd.h>

namespace {

int verify(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {{"--cert", nullptr, true}}, cl, error))
    return usage_error(self, error);
  if (cl.operands.size() != 1)
    return usage_error(self, "verify takes one image");

  File_map file;
  Boot_image_view img;
  if (!open_boot_image(cl.operands[0], file, img, error))
    return Exit_failed;
  if (first_damaged_module(Byte_view(file.data(), file.size()), img) >= 0)
    return Exit_failed;
  if (!cl.has("--cert"))
    return Exit_ok;
  // A certificate that cannot be read is the caller's mistake, not the
  // image's: say so.
  if (!check_certificate(cl.value("--cert"), error))
    return fail(error);
  if (!img.signatures.is_signed())
    return Exit_failed;
  // The checker reads the mapped file itself, or a copy where it could not
  // be mapped.
  int const copy = file.fd() >= 0 ? -1 : memory_file(file.data(), file.size(), error);
  if (file.fd() < 0 && copy < 0)
    return fail(error);
  bool const ok = verify_signature(copy >= 0 ? copy : file.fd(), cl.value("--cert"), error);
  if (copy >= 0)
    close(copy);
  return ok ? Exit_ok : Exit_failed;
}

} // namespace

extern Command const verify_command{
  "verify", "IMAGE.efi [--cert CERT]",
  "check a boot image as info does; the exit code is the answer (0: sound)", verify};
