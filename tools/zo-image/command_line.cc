/*
 * Walks the arguments once, sorting them into operands and option values, and stops at the first
 * error, when out may already be partly filled. Values are stored under the option's main name,
 * whichever spelling was given.
 */
#include "command_line.h"

#include "suggestion.h"

bool parse_command_line(int argc, char **argv, std::initializer_list<Option_spec> specs,
                        Command_line &out, std::string &error)
{
  bool options_end = false;
  for (int i = 0; i < argc; ++i) {
    std::string const a = argv[i];
    // "-" alone names standard input or output: an operand.
    if (options_end || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    // "--name=value" as well as "--name value".
    size_t const eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    // Without a "=" in a long option eq is npos and name is the whole argument, so "-o=x" is
    // looked up unsplit.
    std::string const name = a.substr(0, eq);
    Option_spec const *spec = nullptr;
    for (Option_spec const &s : specs)
      if (name == s.name || (s.alias && name == s.alias))
        spec = &s;
    if (!spec) {
      std::vector<std::string> names;
      for (Option_spec const &s : specs)
        names.push_back(s.name);
      error = "unknown option '" + name + "'" + did_you_mean(name, names);
      return false;
    }
    // Looking up the main name makes "-o a --output b" a repetition too.
    if (out.has(spec->name)) {
      error = "option '" + name + "' given twice";
      return false;
    }
    std::string value;
    if (eq != std::string::npos) {
      if (!spec->takes_value) {
        error = "option '" + name + "' takes no value";
        return false;
      }
      value = a.substr(eq + 1);
    } else if (spec->takes_value) {
      if (i + 1 >= argc) {
        error = "option '" + a + "' needs a value";
        return false;
      }
      // The next argument is taken as it is, even with a leading dash, which lets "-o -" work.
      value = argv[++i];
    }
    out.values[spec->name] = value;
  }
  return true;
}
