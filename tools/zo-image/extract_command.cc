// zo-image extract: one module's payload, byte for byte, into a file.
#include "command.h"
#include "command_line.h"
#include "image_reader.h"
#include "output_file.h"

namespace {

// The module that which names: an index when it is all digits, else a
// module name that must be unique.
bool pick_module(Boot_image_view const &img, std::string const &which, size_t &index,
                 std::string &error)
{
  size_t const n = img.area.modules.size();
  if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos) {
    // The length is checked first, so stoul gets at most nine digits and cannot overflow. Leading
    // zeros are accepted: "007" means module 7.
    if (which.size() > 9 || std::stoul(which) >= n) {
      error = "no module " + which + " (the image has " + std::to_string(n) + ")";
      return false;
    }
    index = std::stoul(which);
    return true;
  }
  // Matches are collected to the end rather than stopping at the first, because a second one makes
  // the name ambiguous. A module whose name is all digits cannot be reached here, only by its
  // index.
  std::vector<size_t> found;
  for (size_t i = 0; i < n; ++i)
    if (img.area.modules[i].name == which)
      found.push_back(i);
  if (found.empty()) {
    error = "no module named '" + which + "'";
    return false;
  }
  if (found.size() > 1) {
    error = "modules " + std::to_string(found[0]) + " and " + std::to_string(found[1])
            + " are both named '" + which + "': give the index";
    return false;
  }
  index = found[0];
  return true;
}

constexpr Option_spec extract_options[] = {
  {"--output", "-o", "FILE|-", "where the payload goes; -: standard output"},
  {"--force", nullptr, nullptr, "write the payload to standard output even when that is a terminal"},
};

// Picks the module, checks its digest, then writes the payload. The output is created after those
// checks, so a wrong name or a damaged module fails before out_path is touched.
int extract(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {self.options}, cl, error))
    return usage_error(self, error);
  if (cl.operands.size() != 2 || cl.value("--output").empty())
    return usage_error(self, "extract takes an image, a module and -o FILE");
  std::string const &path = cl.operands[0];
  std::string const out_path = cl.value("--output");

  File_map file;
  Boot_image_view img;
  if (!open_boot_image(path, file, img, error))
    return fail(error);
  size_t index = 0;
  if (!pick_module(img, cl.operands[1], index, error))
    return fail("'" + path + "': " + error);
  Byte_view const bytes(file.data(), file.size());
  Boot_image::Read_module const &m = img.area.modules[index];
  if (!module_digests(bytes, m).md5_ok)
    return fail("'" + path + "': " + damaged_module(static_cast<int>(index)));
  Output_file out;
  // Must come before create, which is where the output is opened.
  out.allow_terminal(cl.has("--force"));
  if (!out.create(out_path, error))
    return fail(error);
  out.write(bytes.data() + m.payload_offset, m.size);
  // The input is checked again after the copy and before the commit: if it changed meanwhile,
  // commit is not reached and the command fails.
  if (!file.unchanged(error) || !out.commit(error))
    return fail(error);
  return Exit_ok;
}

} // namespace

// A const at namespace scope is local to its file by default; extern lets the command table refer
// to it.
extern Command const extract_command{
  "extract", "IMAGE.efi (INDEX|NAME) -o FILE|- [--force]",
  "write one module's payload to FILE, byte for byte", extract_options, false, extract};
