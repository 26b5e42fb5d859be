#include "module_collection.h"

#include "digest.h"

namespace {

std::string base_name(std::string const &p)
{
  size_t const s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

} // namespace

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
    error = m.file + ":" + std::to_string(m.entries[Max_modules].line)
            + ": too many entries (the loader hands over at most " + std::to_string(Max_modules)
            + " modules)";
    return false;
  }

  std::vector<Manifest_entry const *> order{&m.entries[kernel]};
  for (size_t i = 0; i < m.entries.size(); ++i)
    if (static_cast<int>(i) != kernel)
      order.push_back(&m.entries[i]);

  std::string const empty_md5 = md5_hex(nullptr, 0);
  out.files.reserve(order.size());
  for (Manifest_entry const *e : order) {
    std::string const where = m.file + ":" + std::to_string(e->line) + ": ";
    File_map &file = out.files.emplace_back();
    if (!file.open(resolve(m, e->path), error)) {
      error = where + error;
      return false;
    }
    Boot_image::Module_input mod;
    mod.mapped = file.data();
    mod.mapped_size = file.size();
    if (mod.size() == 0) {
      error = where + "'" + e->path + "' is empty (modules must not have zero size)";
      return false;
    }
    if (mod.size() > 0xffffffffull) {
      error = where + "'" + e->path + "' is larger than 4 GiB";
      return false;
    }
    mod.kind = static_cast<uint8_t>(e->kind);
    mod.name = base_name(e->path);
    mod.cmdline = e->cmdline;
    mod.md5_a = empty_md5;
    mod.md5_b = md5_hex(mod.data(), mod.size());
    mod.attrs = e->attrs;
    out.modules.push_back(std::move(mod));
  }
  return true;
}
