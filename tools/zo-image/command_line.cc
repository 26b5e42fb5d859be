/*
 * Turns argv into a Command_line by looking words up in option tables, and prints the same tables
 * as help text. Parsing goes left to right and stops at the first error, with earlier options
 * already stored in out. Results are filed under an option's full name, whichever spelling was
 * used. For help, option_help_column is called first, over the tables that share a column, and its
 * result goes to option_help for each table.
 */
#include "command_line.h"

#include "suggestion.h"

#include <algorithm>

bool parse_command_line(int argc, char **argv, std::initializer_list<Option_table> tables,
                        Command_line &out, std::string &error, After_dashes after_dashes,
                        Option_table last_wins)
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
      if (after_dashes == After_dashes::Handed_on) {
        out.handed_on.assign(argv + i + 1, argv + argc);
        break;
      }
      options_end = true;
      continue;
    }
    // "--name=value" as well as "--name value".
    size_t const eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    // Without "=" this is the whole word. Short options are not split, so "-o=x" is looked up as
    // it stands.
    std::string const name = a.substr(0, eq);
    Option_spec const *spec = nullptr;
    for (Option_table t : tables)
      for (Option_spec const &s : t)
        if (name == s.name || (s.alias && name == s.alias))
          spec = &s;
    if (!spec) {
      std::vector<std::string> names;
      for (Option_table t : tables)
        for (Option_spec const &s : t)
          names.push_back(s.name);
      error = "unknown option '" + name + "'" + did_you_mean(name, names);
      return false;
    }
    // Compares addresses, not names: last_wins must be the very array passed in tables, not a copy
    // of it.
    bool const again = spec >= last_wins.data() && spec < last_wins.data() + last_wins.size();
    // The full name is the key, so "-o a --output b" counts as given twice.
    if (out.has(spec->name) && !again) {
      error = "option '" + name + "' given twice";
      return false;
    }
    std::string value;
    bool given = true;
    if (eq != std::string::npos) {
      if (!spec->takes_value()) {
        error = "option '" + name + "' takes no value";
        return false;
      }
      value = a.substr(eq + 1);
    } else if (spec->value_optional()) {
      given = i + 1 < argc && argv[i + 1][0] != '-';
      if (given)
        value = argv[++i];
    } else if (spec->takes_value()) {
      // A required value may start with "-", so that "-o -" can name standard output.
      if (i + 1 >= argc) {
        error = "option '" + a + "' needs a value";
        return false;
      }
      value = argv[++i];
    } else {
      given = false;
    }
    out.values[spec->name] = value;
    // Both containers are kept in step for options that may repeat: after "--ramfb=640x480
    // --ramfb" the value is empty and given_value returns null.
    if (given)
      out.without_value.erase(spec->name);
    else
      out.without_value.insert(spec->name);
  }
  return true;
}

namespace {

std::string option_words(Option_spec const &s)
{
  std::string w = s.alias ? std::string(s.alias) + ", " + s.name : std::string(s.name);
  if (s.argument)
    w += std::string(" ") + s.argument;
  return w;
}

} // namespace

size_t option_help_column(std::initializer_list<Option_table> tables)
{
  size_t widest = 0;
  for (Option_table t : tables)
    for (Option_spec const &s : t)
      widest = std::max(widest, option_words(s).size());
  return 2 + widest + 2;
}

std::string option_help(char const *heading, Option_table specs, size_t column)
{
  std::string text = std::string(heading) + "\n";
  for (Option_spec const &s : specs) {
    std::string line = "  " + option_words(s);
    // An option too wide for the column still gets two blanks before its explanation.
    line += std::string(column > line.size() ? column - line.size() : 2, ' ');
    size_t const indent = line.size();
    // The explanation's words, continued in its column past Help_width.
    std::string const help = s.help;
    size_t at = 0;
    bool first = true;
    while (at < help.size()) {
      size_t end = help.find(' ', at);
      if (end == std::string::npos)
        end = help.size();
      std::string const word = help.substr(at, end - at);
      // A line of 95 characters takes a word of 4 more, making 100 with the blank, but not one of
      // 5. A word too long for a line stands alone, unbroken.
      if (!first && line.size() + 1 + word.size() > Help_width) {
        text += line + "\n";
        line = std::string(indent, ' ');
        first = true;
      }
      line += (first ? "" : " ") + word;
      first = false;
      at = end + 1;
    }
    text += line + "\n";
  }
  return text;
}
