// The options and operands of one command: "--name VALUE" or
// "--name=VALUE", "-o VALUE", flags, and operands in order; "--" ends the
// options.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

struct Option_spec
{
  char const *name;             // "--loader"; results are kept under it
  char const *alias;            // "-o", or null
  bool takes_value;
};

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
// missing value, a value given to a flag or an option given twice.
bool parse_command_line(int argc, char **argv, std::initializer_list<Option_spec> specs,
                        Command_line &out, std::string &error);
