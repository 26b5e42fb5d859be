// The options and operands of one command: "--name VALUE" or
// "--name=VALUE", "-o VALUE", flags, values that may be left out, and
// operands in order; "--" ends the options. A command's options are
// tables: its parser reads them from them and its --help prints them.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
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

// What the words after "--" are: operands like the others, or words the
// command hands on to another program (the plan's for QEMU).
enum class After_dashes { Operands, Handed_on };

struct Command_line
{
  std::map<std::string, std::string> values;  // given options; "" for those given without a value
  std::set<std::string> without_value;        // flags, and values that may be left out and were
  std::vector<std::string> operands;
  std::vector<std::string> handed_on;         // after "--", with After_dashes::Handed_on

  bool has(std::string const &name) const { return values.count(name) != 0; }
  std::string value(std::string const &name) const
  {
    auto const i = values.find(name);
    return i == values.end() ? std::string() : i->second;
  }
  // The value given with an option, or null when it came without one (or
  // not at all): "--ramfb" and "--ramfb=" differ.
  char const *given_value(std::string const &name) const
  {
    auto const i = values.find(name);
    return i == values.end() || without_value.count(name) ? nullptr : i->second.c_str();
  }
};

// Reads argv against the tables. A value that may be left out is the next
// word only when that does not start with "-" ("--ramfb 640x480", but
// "--ramfb --smmu"); "--name=value" always gives one. False with a reason
// for an unknown option (with the nearest known one), a missing value, a
// value given to a flag or an option given twice, except that an option of
// the table last_wins may come again and the last one counts (the machine
// options, which zo-run reads so too).
bool parse_command_line(int argc, char **argv, std::initializer_list<Option_table> tables,
                        Command_line &out, std::string &error,
                        After_dashes after_dashes = After_dashes::Operands,
                        Option_table last_wins = {});

// The table as --help lists it, one option a line under a heading:
// "  -o, --output OUT.efi|-   explanation", the explanations in one column
// from column `column` on, continued on the next lines past Help_width.
constexpr size_t Help_width = 100;
std::string option_help(char const *heading, Option_table specs, size_t column);
// The column option_help's explanations start at for these tables: two
// blanks after the widest option.
size_t option_help_column(std::initializer_list<Option_table> tables);
