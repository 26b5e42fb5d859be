#include "memory/region.h"
#include "console.h"
#include "panic.h"

#include <string.h>

char const *Region::type_name(Type t)
{
  static char const *const names[8] = {
    "Gap   ", "Kern  ", "Zeltor", "Boot  ", "Root  ", "Arch  ", "Ram   ", "Info  ",
  };
  return names[t & 7];
}

void Region::print_range() const
{
  kprintf("  [%9llx, %9llx] {%9llx}", static_cast<unsigned long long>(_begin),
          static_cast<unsigned long long>(_end), static_cast<unsigned long long>(size()));
}

namespace {

// A module's display name: its text up to the first blank, of that at
// most the last 56 characters. The word is measured eight bytes a step.
size_t short_name(char const *&text)
{
  size_t len = text_length_until(text, ' ');
  size_t const max = Module_name_max;
  if (len > max) {
    text += len - max;
    len = max;
  }
  return len;
}

} // namespace

void Region::print() const
{
  // The line "  " + print_range() + " %s " + the name, written as one
  // console line; a name too long for it takes the formatted path.
  char const *name = _name ? _name : "";
  bool const own = name[0] == '.';
  name += own;
  size_t len;
  auto const line =
    Console_line()
      .text("    [").hex<9>(_begin).text(", ").hex<9>(_end).text("] {").hex<9>(size())
      .text("} ").text<6>(type_name(_type), 6).text(" ")
      .text_until<64>(name, own ? '\0' : ' ', len);
  if (len <= (own ? 64 : Module_name_max)) {
    line.end();
    return;
  }
  len = own ? strlen(name) : short_name(name);
  kprintf("  ");
  print_range();
  kprintf(" %s %.*s\n", type_name(_type), static_cast<int>(len), name);
}

char const *module_name(char const *text, char const *fallback, size_t &len)
{
  if (!text) {
    len = strlen(fallback);
    return fallback;
  }
  len = short_name(text);
  return text;
}
