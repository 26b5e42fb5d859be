// zo-image sign: a boot image signed for Secure Boot.
#include "command.h"
#include "command_line.h"
#include "file_map.h"
#include "image_reader.h"
#include "output_file.h"
#include "signing.h"

#include "area_writer.h"
#include "boot_image/image_info.h"
#include "lib/bytes.h"

#include <unistd.h>

namespace {

constexpr Option_spec sign_options[] = {
  {"--key", nullptr, "KEY", "the private key (PEM)"},
  {"--cert", nullptr, "CERT", "its certificate (PEM)"},
  {"--pass-file", nullptr, "FILE", "the passphrase of a protected key, read from FILE"},
  {"--replace", nullptr, nullptr, "remove the image's signatures first (else a signed image is "
                                  "refused)"},
  {"--output", "-o", "OUT.efi|-", "write the signed image there instead of in place; -: "
                                  "standard output"},
  {"--force", nullptr, nullptr, "write the signed image to standard output even when that is a "
                                "terminal"},
};

int sign(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {self.options}, cl, error))
    return usage_error(self, error);
  if (cl.operands.size() != 1)
    return usage_error(self, "sign takes one image");
  if (!cl.has("--key") || !cl.has("--cert"))
    return usage_error(self, "sign needs --key and --cert");
  std::string const &path = cl.operands[0];
  std::string const out_path = cl.has("--output") ? cl.value("--output") : path;

  Signing_key key;
  if (!key.load(cl.value("--key"), cl.value("--cert"), cl.value("--pass-file"), "--pass-file",
                error))
    return fail(error);

  File_map image;
  if (!image.open(path, error))
    return fail(error);
  Byte_view const file(image.data(), image.size());
  int64_t const rec = Image_info::find_in_loader(file);
  uint32_t stamp = 0;
  if (rec < 0 || !file.le32(static_cast<uint64_t>(rec) + Image_info::Stamp_off).get(stamp)
      || stamp == 0)
    return fail("'" + path + "' carries no boot modules: sign the image that build made");
  // What verify would refuse is not signed: a signature would vouch for it.
  Boot_image_view img;
  std::string why;
  if (!sound_boot_image(file, img, why))
    return fail("'" + path + "': " + why);
  Pe_signatures const &sigs = img.signatures;
  if (sigs.is_signed() && !cl.has("--replace"))
    return fail("'" + path + "' is already signed by " + sigs.signers[0]
                + ": --replace removes its signatures first");

  // The signer reads the mapped file itself; a copy stands in where the
  // file could not be mapped or its signatures go first.
  int in_fd = image.fd();
  int copy = -1;
  if (in_fd < 0 || sigs.is_signed()) {
    copy = in_fd = memory_file(image.data(), image.size(), error);
    if (copy < 0 || (sigs.is_signed() && !strip_signatures(copy, error))) {
      if (copy >= 0)
        close(copy);
      return fail(error);
    }
  }
  // Without -o, or with -o naming the image itself, the image is signed in
  // place: through a link, its target; an image named "-" is that file,
  // not standard output, which only -o - names.
  dev_t dev;
  ino_t ino;
  bool const in_place = !cl.has("--output")
                        || (out_path != "-" && file_identity(out_path, dev, ino)
                            && dev == image.device() && ino == image.inode());
  Output_file out;
  out.allow_terminal(cl.has("--force"));
  bool const ok = out.create(out_path, error, in_place ? &image : nullptr)
                  && sign_image(in_fd, key, out, error) && image.unchanged(error)
                  && out.commit(error);
  if (copy >= 0)
    close(copy);
  return ok ? Exit_ok : fail(error);
}

} // namespace

extern Command const sign_command{
  "sign",
  "IMAGE.efi --key KEY --cert CERT [--pass-file FILE] [--replace] [-o OUT.efi|-] [--force]",
  "sign a boot image for Secure Boot, in place without -o", sign_options, false, sign};
