#include "command_line.h"

bool parse_command_line(int argc, char **argv, std::initializer_list<Option_spec> specs,
                        Command_line &out, std::string &error)
{
  bool options_end = false;
  for (int i = 0; i < argc; ++i) {
    std::string const a = argv[i];
    if (options_end || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    Option_spec const *spec = nullptr;
    for (Option_spec const &s : specs)
      if (a == s.name || (s.alias && a == s.alias))
        spec = &s;
    if (!spec) {
      error = "unknown option '" + a + "'";
      return false;
    }
    if (out.has(spec->name)) {
      error = "option '" + a + "' given twice";
      return false;
    }
    std::string value;
    if (spec->takes_value) {
      if (i + 1 >= argc) {
        error = "option '" + a + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    out.values[spec->name] = value;
  }
  return true;
}
