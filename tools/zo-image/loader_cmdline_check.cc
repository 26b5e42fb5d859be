/*
 * Runs the loader's option reader over the whole command line, then walks the same text word by
 * word and pairs each word with the option found at its place. A word without a partner gives a
 * warning; a value that is malformed, out of range or in conflict with an earlier -mem= ends the
 * check with an error. The pairing needs the found options in order of place, since both the walk
 * and its index into them only move forward.
 */
#include "loader_cmdline_check.h"

#include "hex_text.h"
#include "memory/memory_lists.h"
#include "option_reader.h"
#include "qemu_virt/virt_board.h"
#include "suggestion.h"

#include <string.h>

namespace {

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the loader's reading of the value in [value, end) is the one
// written: the reader took it, the word holds nothing else, and each number
// starts with a digit (the reader also takes blanks and signs first:
// "-maxmem=-1" means no limit). "-modaddr" takes one separator, whatever it
// is; a blank or '=' is what one means.
bool well_formed(Option_found const &f, char const *text, size_t value, size_t end)
{
  Loader_option const &o = *f.option;
  // The value must fill its word: in "12x" a number that ends before the x is refused.
  if (!f.value.ok() || f.value.value().end != end || !is_digit(text[value]))
    return false;
  if (o.separator && text[f.at + o.len] != ' ' && text[f.at + o.len] != '=')
    return false;
  if (o.value == Option_value::Mem) {
    // A -mem= value needs a number on both sides of the '@'. Reading at[1] is within the text even
    // when '@' comes last, since a blank or the closing NUL follows, and neither is a digit.
    char const *const at = static_cast<char const *>(memchr(text + value, '@', end - value));
    return at && is_digit(at[1]);
  }
  return true;
}

} // namespace

bool check_loader_cmdline(std::string const &where, std::string const &cmdline,
                          std::vector<std::string> &warnings, std::string &error)
{
  std::vector<std::string> names;
  for (unsigned i = 0; i < loader_option_count; ++i)
    names.push_back(loader_option_table[i].name);
  // What the loader finds, in order of place.
  char const *const text = cmdline.c_str();
  size_t const len = strlen(text);
  std::vector<Option_found> found;
  read_loader_options(text, len, [&found](Option_found const &f) { found.push_back(f); });

  size_t next_found = 0;
  std::vector<std::pair<Mem_option, std::string>> mems;
  for (size_t p = 0; p < len;) {
    // Needs no test against len: the NUL at text[len] is no blank and ends the loop.
    while (is_space(text[p]))
      ++p;
    if (p == len)
      break;
    size_t word_end = p;
    while (word_end < len && !is_space(text[word_end]))
      ++word_end;
    std::string const word(text + p, word_end - p);
    // Passes over options the reader found inside words already dealt with, so that the next one
    // is at p or beyond.
    while (next_found < found.size() && found[next_found].at < p)
      ++next_found;
    if (next_found == found.size() || found[next_found].at != p) {
      // Names that take a value end in '=': compare up to it.
      size_t const eq = word.find('=');
      // "-maxmen=5" is compared as "-maxmen=", so the value does not count against the likeness to
      // "-maxmem=".
      std::string const name = eq == std::string::npos ? word : word.substr(0, eq + 1);
      warnings.push_back(where + "warning: the loader ignores '" + word + "' in its command line"
                         + did_you_mean(name, names));
      p = word_end;
      continue;
    }
    Option_found const &f = found[next_found];
    Loader_option const &o = *f.option;
    // For "-modaddr 0x1000" at p = 0 the name takes 8 characters and the blank one, so value is 9
    // and next becomes 15.
    size_t const value = p + o.len + (o.separator ? 1 : 0);
    // "-modaddr banana" spans two words.
    size_t next = word_end;
    if (o.separator && text[p + o.len] == ' ') {
      // Starts right at value, so after two blanks next stays on the second one and well_formed
      // refuses the value for want of a digit. A tab does not get here; well_formed refuses it as
      // a separator.
      next = value;
      while (next < len && !is_space(text[next]))
        ++next;
    }
    std::string const taken(text + p, next - p);
    std::string const at_taken = where + "'" + taken + "'";
    // An option without a value was recognised by the start of a longer word.
    if (o.value == Option_value::None && word_end != p + o.len) {
      warnings.push_back(where + "warning: the loader takes '" + word + "' for '" + o.name + "'");
      p = next;
      continue;
    }
    if (o.value != Option_value::None) {
      if (!well_formed(f, text, value, next)) {
        error = where + "malformed '" + taken + "' in the loader's command line (" + o.syntax
                + ")";
        return false;
      }
      Option_value_read const v = f.value.value();
      if (v.number > o.max) {
        error = at_taken + " out of range in the loader's command line (" + o.syntax + " up to "
                + (o.value == Option_value::Decimal ? std::to_string(o.max) : hex_text(o.max))
                + ")";
        return false;
      }
      if (o.value == Option_value::Mem) {
        Mem_option const m{v.number, v.start};
        // Comes before the overlap test, which adds start and size - 1 and would go wrong on a sum
        // that wraps.
        if (m.wraps()) {
          error = at_taken + " ends past the top of the address space (the loader stops at it)";
          return false;
        }
        // Both ends are inclusive: 0x10000000 bytes at 0x40000000 end at 0x4fffffff, so a region
        // from 0x50000000 passes and one from 0x4fffffff does not.
        for (auto const &[other, other_text] : mems)
          if (m.start <= other.start + (other.size - 1) && other.start <= m.start + (m.size - 1)) {
            error = at_taken + " overlaps '" + other_text + "' (the loader stops at it)";
            return false;
          }
        // Tested before the push, so the first region beyond Ram_list_slots is the one reported.
        if (mems.size() == Ram_list_slots) {
          error = at_taken + ": more -mem= options than the loader's RAM list holds ("
                  + std::to_string(Ram_list_slots) + ")";
          return false;
        }
        mems.push_back({m, taken});
        if (v.unit == 0 && v.number < (1u << 20))
          warnings.push_back(where + "warning: '" + taken + "' is " + std::to_string(v.number)
                             + " bytes of RAM: a size without K, M or G counts bytes");
      } else if (strcmp(o.name, "-modaddr") == 0 && v.number >= Virt_board::Ram_base) {
        warnings.push_back(where + "warning: '" + taken + "' looks like an address: the loader "
                           "counts it from the start of RAM (" + hex_text(Virt_board::Ram_base)
                           + ")");
      }
    }
    if (!o.every && !f.first)
      warnings.push_back(where + "warning: '" + taken + "': the loader takes only the first "
                         + o.name);
    // Goes on after the value, so that a value in a word of its own is not reported as an ignored
    // word.
    p = next;
  }
  return true;
}
