// zo-image build: the manifest's modules packed into a copy of the loader.
#include "command.h"
#include "command_line.h"
#include "image_attrs.h"
#include "image_writer.h"
#include "manifest.h"
#include "module_collection.h"

namespace {

struct Build_request
{
  std::string loader, manifest, out;
};

int run_build(Build_request const &req)
{
  std::string error;
  std::vector<uint8_t> text;
  if (!read_file(req.manifest, text, error))
    return fail(error);
  Manifest m;
  if (!parse_manifest(req.manifest, std::string(text.begin(), text.end()), m, error))
    return fail(error);

  Loader_image loader;
  if (!open_loader(req.loader, loader, error))
    return fail(error);
  Collected_modules mods;
  if (!collect_modules(m, mods, error))
    return fail(error);

  time_t when;
  if (!build_time(when, error))
    return fail(error);
  Boot_image::Area_input in;
  in.cmdline = m.cmdline;
  in.image_attrs = image_attrs(req.out, req.manifest, when);
  in.modules = std::move(mods.modules);
  if (!write_image(loader, in, mods.files, req.out, error))
    return fail(error);
  return Exit_ok;
}

int build(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {{"--loader", nullptr, true},
                                       {"--manifest", nullptr, true},
                                       {"--output", "-o", true}}, cl, error))
    return usage_error(self, error);
  if (!cl.operands.empty())
    return usage_error(self, "unexpected argument '" + cl.operands[0] + "'");
  Build_request const req{cl.value("--loader"), cl.value("--manifest"), cl.value("--output")};
  if (req.loader.empty() || req.manifest.empty() || req.out.empty())
    return usage_error(self, "build needs --loader, --manifest and -o");
  return run_build(req);
}

} // namespace

extern Command const build_command{
  "build", "--loader LOADER.efi --manifest FILE -o OUT.efi",
  "pack the manifest's modules into a copy of the loader", build};
