#include "manifest.h"

#include <sstream>

namespace {

struct Directive { char const *name; bool is_module; Mod_kind kind; };
constexpr Directive directives[] = {
  {"cmdline", false, Mod_kind::Plain}, {"attr", false, Mod_kind::Plain},
  {"kernel", true, Mod_kind::Kernel}, {"zeltor", true, Mod_kind::Zeltor},
  {"roottask", true, Mod_kind::Roottask}, {"module", true, Mod_kind::Plain},
};

std::string trim(std::string const &s)
{
  size_t const b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos)
    return "";
  size_t const e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The first word of s and what follows it, trimmed.
std::string split_word(std::string const &s, std::string &rest)
{
  size_t const e = s.find_first_of(" \t");
  if (e == std::string::npos) {
    rest.clear();
    return s;
  }
  rest = trim(s.substr(e));
  return s.substr(0, e);
}

std::string base_name(std::string const &p)
{
  size_t const s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

} // namespace

std::string resolve(Manifest const &m, std::string const &path)
{
  if (!path.empty() && path[0] == '/')
    return path;
  return m.folder.empty() ? path : m.folder + "/" + path;
}

bool parse_manifest(std::string const &file, std::string const &text, Manifest &out,
                    std::string &error)
{
  out.file = file;
  size_t const slash = file.find_last_of('/');
  out.folder = slash == std::string::npos ? "" : file.substr(0, slash);

  std::istringstream in(text);
  std::string raw;
  bool have_cmdline = false;
  for (unsigned line = 1; std::getline(in, raw); ++line) {
    std::string const where = file + ":" + std::to_string(line) + ": ";
    std::string const l = trim(raw.substr(0, raw.find('#')));
    if (l.empty())
      continue;
    std::string rest;
    std::string const word = split_word(l, rest);
    Directive const *d = nullptr;
    for (Directive const &c : directives)
      if (word == c.name)
        d = &c;
    if (!d) {
      error = where + "unknown directive '" + word + "'";
      return false;
    }

    if (word == "cmdline") {
      if (have_cmdline) {
        error = where + "a second cmdline line (the loader has one command line)";
        return false;
      }
      have_cmdline = true;
      out.cmdline = rest;
    } else if (word == "attr") {
      if (out.entries.empty()) {
        error = where + "attr before any entry";
        return false;
      }
      if (rest.empty()) {
        error = where + "attr needs a key";
        return false;
      }
      Boot_image::Attr a;
      a.key = split_word(rest, a.value);
      out.entries.back().attrs.push_back(a);
    } else {
      if (rest.empty()) {
        error = where + word + " needs a file";
        return false;
      }
      Manifest_entry e;
      e.kind = d->kind;
      e.line = line;
      std::string args;
      e.path = split_word(rest, args);
      e.cmdline = base_name(e.path);
      std::istringstream words(args);
      for (std::string w; words >> w;)
        e.cmdline += " " + w;
      out.entries.push_back(std::move(e));
    }
  }
  return true;
}
