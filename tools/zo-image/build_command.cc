// zo-image build: the manifest's modules packed into a copy of the loader.
#include "command.h"
#include "command_line.h"
#include "image_attrs.h"
#include "image_writer.h"
#include "manifest.h"
#include "module_collection.h"
#include "signing.h"

#include <stdio.h>

namespace {

// A manifest is a few lines per module; nothing sensible comes near this.
constexpr uint64_t Max_manifest_size = 16ull << 20;

struct Build_request
{
  std::string loader, manifest, out;
  std::string sign_key, sign_cert, sign_pass_file;  // no signature when sign_key is empty
};

// True if out_path names one of the files the build reads: renaming over
// it would replace an input.
bool is_input(std::string const &out_path, Loader_image const &loader,
              std::vector<File_map> const &files, std::string const &manifest)
{
  dev_t dev, mdev;
  ino_t ino, mino;
  if (!file_identity(out_path, dev, ino))
    return false;
  if (file_identity(manifest, mdev, mino) && mdev == dev && mino == ino)
    return true;
  if (loader.file.device() == dev && loader.file.inode() == ino)
    return true;
  for (File_map const &f : files)
    if (f.device() == dev && f.inode() == ino)
      return true;
  return false;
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
  if (!read_file(req.manifest, text, error, Max_manifest_size))
    return fail(error);
  Manifest m;
  if (!parse_manifest(req.manifest, std::string(text.begin(), text.end()), m, error))
    return fail(error);

  Loader_image loader;
  if (!open_loader(req.loader, loader, error))
    return fail(error);
  Collected_modules mods;
  bool const collected = collect_modules(m, mods, error);
  for (std::string const &w : mods.warnings)
    fprintf(stderr, "zo-image: %s\n", w.c_str());
  if (!collected)
    return fail(error);
  if (is_input(req.out, loader, mods.files, req.manifest))
    return fail("output '" + req.out + "' is one of the inputs");

  Build_stamp stamp;
  if (!build_stamp(stamp, error))
    return fail(error);
  Boot_image::Area_input in;
  in.cmdline = m.cmdline;
  in.image_attrs = image_attrs(req.out, req.manifest, stamp);
  in.modules = std::move(mods.modules);
  if (req.sign_key.empty())
    return write_image(loader, in, mods.files, req.out, error) ? Exit_ok : fail(error);

  // Signed as the very last step, from the complete image beside the
  // output, which appears only once signed.
  Output_file unsigned_image, out;
  if (!unsigned_image.create(req.out, error)
      || !write_image(loader, in, mods.files, unsigned_image, error) || !out.create(req.out, error)
      || !sign_image(unsigned_image.fd(), key, out.fd(), error) || !out.commit(error))
    return fail(error);
  return Exit_ok;
}

int build(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {{"--loader", nullptr, true},
                                       {"--manifest", nullptr, true},
                                       {"--output", "-o", true},
                                       {"--sign-key", nullptr, true},
                                       {"--sign-cert", nullptr, true},
                                       {"--sign-pass-file", nullptr, true}}, cl, error))
    return usage_error(self, error);
  if (!cl.operands.empty())
    return usage_error(self, "unexpected argument '" + cl.operands[0] + "'");
  Build_request const req{cl.value("--loader"), cl.value("--manifest"), cl.value("--output"),
                          cl.value("--sign-key"), cl.value("--sign-cert"),
                          cl.value("--sign-pass-file")};
  if (req.loader.empty() || req.manifest.empty() || req.out.empty())
    return usage_error(self, "build needs --loader, --manifest and -o");
  if (req.sign_key.empty() != req.sign_cert.empty()
      || (req.sign_key.empty() && !req.sign_pass_file.empty()))
    return usage_error(self, "signing needs both --sign-key and --sign-cert");
  return run_build(req);
}

} // namespace

extern Command const build_command{
  "build",
  "--loader LOADER.efi --manifest FILE -o OUT.efi [--sign-key KEY --sign-cert CERT "
  "[--sign-pass-file FILE]]",
  "pack the manifest's modules into a copy of the loader", build};
