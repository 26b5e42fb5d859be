#include "option_reader.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

char const *find_option(char const *text, char const *name)
{
  if (!text)
    return nullptr;
  for (char const *p = strstr(text, name); p; p = strstr(p + 1, name))
    if (p == text || is_space(p[-1]))
      return p;
  return nullptr;
}

uint64_t read_option_number(char const *text, char const **end, int base)
{
  char *e;
  uint64_t const v = strtoull(text, &e, base);
  if (end)
    *end = e;
  return v;
}

bool parse_size(char const *text, uint64_t *value, char const **end)
{
  uint64_t v = read_option_number(text, end);
  *value = v;
  if (v == ~uint64_t{0})
    return true;
  unsigned shift = 0;
  switch (**end) {
  case 'K': case 'k': shift = 10; break;
  case 'M': shift = 20; break;
  case 'G': shift = 30; break;
  default: return false;
  }
  ++*end;
  // A size the unit would carry past 2^64 - 1 is no size: taking it modulo
  // 2^64 would boot with a region the user never asked for.
  if (v > (~uint64_t{0} >> shift)) {
    *value = ~uint64_t{0};
    return true;
  }
  *value = v << shift;
  return false;
}
