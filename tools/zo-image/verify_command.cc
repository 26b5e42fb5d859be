// zo-image verify: the checks of info, answered by the exit code alone.
#include "command.h"
#include "command_line.h"
#include "image_reader.h"

namespace {

int verify(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {}, cl, error))
    return usage_error(self, error);
  if (cl.operands.size() != 1)
    return usage_error(self, "verify takes one image");

  File_map file;
  Boot_image_view img;
  if (!open_boot_image(cl.operands[0], file, img, error))
    return Exit_failed;
  return first_damaged_module(Byte_view(file.data(), file.size()), img) < 0 ? Exit_ok
                                                                           : Exit_failed;
}

} // namespace

extern Command const verify_command{
  "verify", "IMAGE.efi",
  "check a boot image as info does; the exit code is the answer (0: sound)", verify};
