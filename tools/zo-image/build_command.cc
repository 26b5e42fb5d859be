// zo-image build: the manifest's modules packed into a copy of the loader.
#include "command.h"
#include "command_line.h"
#include "image_attrs.h"
#include "image_writer.h"
#include "manifest.h"
#include "module_collection.h"
#include "signing.h"
#include "tool_parts.h"

#include <stdio.h>
#include <sys/stat.h>

namespace {

// A manifest is a few lines per module; nothing sensible comes near this.
constexpr uint64_t Max_manifest_size = 16ull << 20;

struct Build_request
{
  std::string loader, manifest, out;
  std::string sign_key, sign_cert, sign_pass_file;  // no signature when sign_key is empty
  bool quiet = false;                                // no warnings
  bool force = false;                                // -o - onto a terminal
};

// The manifest's text: a file, or standard input for "-".
bool read_manifest(std::string const &path, std::vector<uint8_t> &text, std::string &error)
{
  if (path == "-")
    return read_standard_input(text, error, Max_manifest_size);
  return read_file(path, text, error, Max_manifest_size);
}

int run_build(Build_request const &req)
{
  std::string error;
  // The key is checked before anything is read or written.
  Signing_key key;
  if (!req.sign_key.empty()
      && !key.load(req.sign_key, req.sign_cert, req.sign_pass_file, "--sign-pass-file", error))
    return fail(error);
  std::vector<uint8_t> text;
  if (!read_manifest(req.manifest, text, error))
    return fail(error);
  Manifest m;
  std::vector<std::string> warnings;
  if (!parse_manifest(req.manifest == "-" ? "standard input" : req.manifest,
                      std::string(text.begin(), text.end()), m, warnings, error))
    return fail(error);
  // Paths in a manifest from standard input are relative to the folder we
  // are in.
  if (req.manifest == "-")
    m.folder.clear();

  Loader_image loader;
  if (!open_loader(req.loader, loader, error))
    return fail(error);
  Collected_modules mods;
  bool const collected = collect_modules(m, mods, error);
  warnings.insert(warnings.end(), mods.warnings.begin(), mods.warnings.end());
  if (!req.quiet)
    for (std::string const &w : warnings)
      fprintf(stderr, "zo-image: %s\n", w.c_str());
  if (!collected)
    return fail(error);

  Build_stamp stamp;
  if (!build_stamp(stamp, error))
    return fail(error);
  Boot_image::Area_input in;
  in.cmdline = m.cmdline;
  in.image_attrs = image_attrs(req.out, req.manifest, stamp);
  in.modules = std::move(mods.modules);

  Output_file out;
  out.allow_terminal(req.force);
  if (!out.create(req.out, error))
    return fail(error);
  if (req.sign_key.empty()) {
    if (!write_image(loader, in, mods.files, out, error))
      return fail(error);
  } else {
    // Signed as the very last step, from the complete image in memory;
    // the output appears only once signed.
    Output_file unsigned_image;
    if (!unsigned_image.create_in_memory(req.out, error)
        || !write_image(loader, in, mods.files, unsigned_image, error)
        || !sign_image(unsigned_image.fd(), key, out, error))
      return fail(error);
  }
  // A payload that changed while it was copied may not match its digest.
  for (File_map const &f : mods.files)
    if (!f.unchanged(error))
      return fail(error);
  if (!loader.file.unchanged(error) || !out.commit(error))
    return fail(error);
  return Exit_ok;
}

constexpr Option_spec build_options[] = {
  {"--loader", nullptr, "LOADER.efi", "the linked loader, not packed and not signed yet (default: "
                                      "the one built or installed with zo-image)"},
  {"--manifest", nullptr, "FILE|-", "the manifest; -: read from standard input"},
  {"--output", "-o", "OUT.efi|-", "the boot image to write; -: standard output"},
  {"--sign-key", nullptr, "KEY", "sign the image for Secure Boot with this private key (PEM)"},
  {"--sign-cert", nullptr, "CERT", "the certificate (PEM) that goes with --sign-key"},
  {"--sign-pass-file", nullptr, "FILE", "the passphrase of a protected --sign-key, read from "
                                        "FILE"},
  {"--quiet", "-q", nullptr, "no warnings; refusals are still reported"},
  {"--force", nullptr, nullptr, "write the image to standard output even when that is a "
                                "terminal"},
};

// The loader built or installed with zo-image (tool_parts.h); empty with
// the reason when there is none.
std::string default_loader(std::string &error)
{
  std::string const path = parts_folder() + "/bootstrap.efi";
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    return path;
  error = "no --loader given, and no loader at " + path + " (the build's bin folder holds "
          "bootstrap.efi beside zo-image, an installed one PREFIX/lib/zo/bootstrap.efi): give "
          "--loader LOADER.efi";
  return "";
}

int build(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {self.options}, cl, error))
    return usage_error(self, error);
  if (!cl.operands.empty())
    return usage_error(self, "unexpected argument '" + cl.operands[0] + "'");
  Build_request req{cl.value("--loader"), cl.value("--manifest"), cl.value("--output"),
                    cl.value("--sign-key"), cl.value("--sign-cert"), cl.value("--sign-pass-file"),
                    cl.has("--quiet"), cl.has("--force")};
  if (req.manifest.empty() || req.out.empty())
    return usage_error(self, "build needs --manifest and -o");
  if (cl.has("--loader") && req.loader.empty())
    return usage_error(self, "--loader wants a file");
  if (req.sign_key.empty() != req.sign_cert.empty()
      || (req.sign_key.empty() && !req.sign_pass_file.empty()))
    return usage_error(self, "signing needs both --sign-key and --sign-cert");
  if (!cl.has("--loader") && (req.loader = default_loader(error)).empty())
    return fail(error);
  return run_build(req);
}

} // namespace

extern Command const build_command{
  "build",
  "[--loader LOADER.efi] --manifest FILE|- -o OUT.efi|- [--sign-key KEY --sign-cert CERT "
  "[--sign-pass-file FILE]] [-q|--quiet] [--force]",
  "pack the manifest's modules into a copy of the loader", build_options, false, build};
