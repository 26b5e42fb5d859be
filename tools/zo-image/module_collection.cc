/*
 * Builds the list of boot modules from a parsed manifest. It puts the first kernel in front, then
 * takes each entry through its attribute check, the mapping of its file and, for kinds other than
 * plain, check_binary. Digests come last, in one batch. The modules point into the mappings held
 * in out.files, so the two must be kept together.
 */
#include "module_collection.h"

#include "digest.h"
#include "input_checks.h"
#include "module_kind_words.h"

bool collect_modules(Manifest const &m, Collected_modules &out, std::string &error)
{
  int kernel = -1;
  for (size_t i = 0; i < m.entries.size() && kernel < 0; ++i)
    if (m.entries[i].kind == Mod_kind::Kernel)
      kernel = static_cast<int>(i);
  if (kernel < 0) {
    error = m.file + ": no kernel entry";
    return false;
  }
  if (m.entries.size() > Max_modules) {
    // Index Max_modules is the first entry too many: with a limit of 127, the 128th.
    error = m.file + ":" + std::to_string(m.entries[Max_modules].line)
            + ": too many entries (the loader hands over at most " + std::to_string(Max_modules)
            + " modules)";
    return false;
  }

  // Holds pointers into m.entries; apart from the kernel the entries keep the manifest's order.
  std::vector<Manifest_entry const *> order{&m.entries[kernel]};
  for (size_t i = 0; i < m.entries.size(); ++i)
    if (static_cast<int>(i) != kernel)
      order.push_back(&m.entries[i]);

  std::string const empty_md5 = md5_hex(nullptr, 0);
  // Room for all files at once, so that no emplace_back below moves the earlier File_map objects.
  out.files.reserve(order.size());
  for (Manifest_entry const *e : order) {
    std::string const where = m.file + ":" + std::to_string(e->line) + ": ";
    if (!check_attrs(m.file, *e, out.warnings, error))
      return false;

    File_map &file = out.files.emplace_back();
    if (!file.open(resolve(m, e->path), error)) {
      error = where + error;
      return false;
    }
    Byte_view const bytes(file.data(), file.size());
    if (bytes.size() == 0) {
      error = where + "'" + e->path + "' is empty (modules must not have zero size)";
      return false;
    }
    // Plain modules may hold any bytes and are not read as ELF.
    if (e->kind != Mod_kind::Plain && !check_binary(*e, bytes, error)) {
      error = where + module_kind_word(e->kind) + " '" + e->path + "': " + error;
      return false;
    }

    Boot_image::Module_input mod;
    mod.mapped = file.data();
    mod.mapped_size = file.size();
    mod.kind = static_cast<uint8_t>(e->kind);
    mod.name = e->name;
    mod.cmdline = e->cmdline;
    mod.md5_a = empty_md5;
    for (Manifest_attr const &a : e->attrs)
      mod.attrs.push_back({a.key, a.value});
    out.modules.push_back(std::move(mod));
  }
  // The payloads' digests are most of a build's work: each module's is
  // taken on a core of its own, once every input has been checked.
  std::vector<Byte_view> payloads;
  for (Boot_image::Module_input const &mod : out.modules)
    payloads.emplace_back(mod.data(), mod.size());
  std::vector<std::string> digests = md5_hex_each(payloads);
  // payloads was filled in the order of out.modules, so digest i belongs to module i.
  for (size_t i = 0; i < out.modules.size(); ++i)
    out.modules[i].md5_b = std::move(digests[i]);
  return true;
}
