#include "loader_cmdline_check.h"

#include "option_reader.h"
#include "suggestion.h"

#include <string.h>

#include <algorithm>

namespace {

enum class Value { None, Decimal, Number, Mem };

struct Loader_option
{
  char const *name;
  Value value;
  char const *syntax;  // for messages
  bool repeats;        // every occurrence counts
};

// The loader's options (startup, boot timing), as it looks for them.
constexpr Loader_option loader_options[] = {
  {"-noserial", Value::None, "", false},
  {"-wait", Value::None, "", false},
  {"-bench", Value::None, "", false},
  {"-maxmem=", Value::Decimal, "-maxmem=MiB, a decimal number", false},
  {"-mem=", Value::Mem, "-mem=SIZE@START, each a number with an optional K, M or G", true},
  {"-modaddr", Value::Number, "-modaddr OFFSET or -modaddr=OFFSET, a number", false},
  {"-presetmem=", Value::Number, "-presetmem=BYTE, a number", false},
};

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A value read by the loader's reader must start with a digit (its reader
// also takes blanks and signs first: "-maxmem=-1" means no limit) and end
// where the word does.
bool number_at(char const *p, int base, char const **end)
{
  if (!is_digit(*p))
    return false;
  read_option_number(p, end, base);
  return true;
}

bool word_ends(char const *p) { return !*p || is_space(*p); }

// Whether the value after option o at p is one the loader reads as meant.
bool well_formed(Loader_option const &o, char const *p)
{
  char const *end = nullptr;
  uint64_t v = 0;
  switch (o.value) {
  case Value::None:
    return word_ends(p);
  case Value::Decimal:
    return number_at(p, 10, &end) && word_ends(end);
  case Value::Number:
    // "-modaddr" takes one separator, whatever it is; a blank or '='.
    if (o.name[strlen(o.name) - 1] != '=') {
      if (*p != ' ' && *p != '=')
        return false;
      ++p;
    }
    // An offset past the last page stops the boot ("Bogus '-modaddr'").
    return number_at(p, 0, &end) && word_ends(end)
           && (strcmp(o.name, "-modaddr") != 0
               || read_option_number(p, nullptr, 0) <= 0xffffffffbffff000ull);
  case Value::Mem:
    return is_digit(*p) && !parse_size(p, &v, &end) && v != 0 && *end == '@'
           && is_digit(end[1]) && !parse_size(end + 1, &v, &end) && word_ends(end);
  }
  return false;
}

} // namespace

bool check_loader_cmdline(std::string const &where, std::string const &cmdline,
                          std::vector<std::string> &warnings, std::string &error)
{
  std::vector<std::string> names;
  for (Loader_option const &o : loader_options)
    names.push_back(o.name);
  std::vector<Loader_option const *> seen;
  char const *const text = cmdline.c_str();
  for (char const *p = text; *p;) {
    while (is_space(*p))
      ++p;
    if (!*p)
      break;
    char const *word_end = p;
    while (*word_end && !is_space(*word_end))
      ++word_end;
    std::string const word(p, word_end);
    // The option the loader sees at this word (the longest name, for a
    // word that starts with two).
    Loader_option const *option = nullptr;
    for (Loader_option const &o : loader_options)
      if (find_option(p, o.name) == p && (!option || strlen(o.name) > strlen(option->name)))
        option = &o;
    if (!option) {
      // Names that take a value end in '=': compare up to it.
      size_t const eq = word.find('=');
      std::string const name = eq == std::string::npos ? word : word.substr(0, eq + 1);
      warnings.push_back(where + "warning: the loader ignores '" + word + "' in its command line"
                         + did_you_mean(name, names));
      p = word_end;
      continue;
    }
    char const *const value = p + strlen(option->name);
    // "-modaddr banana" spans two words.
    char const *next = word_end;
    if (option->value == Value::Number && *value == ' ') {
      next = value + 1;
      while (*next && !is_space(*next))
        ++next;
    }
    std::string const taken(p, next);
    if (!well_formed(*option, value)) {
      if (option->value == Value::None)
        warnings.push_back(where + "warning: the loader takes '" + word + "' for '"
                           + option->name + "'");
      else {
        error = where + "malformed '" + taken + "' in the loader's command line (" + option->syntax
                + ")";
        return false;
      }
    } else if (!option->repeats
               && std::find(seen.begin(), seen.end(), option) != seen.end()) {
      warnings.push_back(where + "warning: '" + taken + "': the loader takes only the first "
                         + option->name);
    }
    seen.push_back(option);
    p = next;
  }
  return true;
}
