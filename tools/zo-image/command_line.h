// The options and operands of one command: "--name VALUE" or
// "--name=VALUE", "-o VALUE", flags, and operands in order; "--" ends the
// options. A command's options are one table: its parser reads them from
// it and its --help prints it.
#pragma once

#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

struct Option_spec
{
  char const *name;      // "--loader"; results are kept under it
  char const *alias;     // "-o", or null
  char const *argument;  // the value as --help shows it ("LOADER.efi"); null for a flag;
                         // in brackets ("[WxH]") a value that may be left out
  char const *help;      // one line for --help

  bool takes_value() const { return argument != nullptr; }
  bool value_optional() const { return argument && argument[0] == '['; }
};

using Option_table = std::span<Option_spec const>;

struct Command_line
{
  std::map<std::string, std::string> values;  // given options, flags with ""
  std::vector<std::string> operands;

  bool has(std::string const &name) const { return values.count(name) != 0; }
  std::string value(std::string const &name) const
  {
    auto const i = values.find(name);
    return i == values.end() ? std::string() : i->second;
  }
};

// False with a reason for an unknown option (with the nearest known one), a
// missing value, a value given to a flag or an option given twice. The
// table's values are all required ones.
bool parse_command_line(int argc, char **argv, Option_table specs, Command_line &out,
                        std::string &error);

// The table as --help lists it, one option a line under a heading:
// "  -o, --output OUT.efi|-   explanation", the explanations in one column
// from column `column` on, continued on the next lines past Help_width.
constexpr size_t Help_width = 100;
std::string option_help(char const *heading, Option_table specs, size_t column);
// The column option_help's explanations start at for these tables: two
// blanks after the widest option.
size_t option_help_column(std::initializer_list<Option_table> tables);
