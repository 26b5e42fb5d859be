#include "memory/region.h"
#include "console.h"
#include "panic.h"

Region::Region(uint64_t begin, uint64_t end, char const *name, Type type,
               int16_t sub_type, bool md_flag)
: _begin(begin), _end(end), _name(name), _type(type),
  _sub_type(static_cast<uint8_t>(sub_type)), _md_flag(md_flag)
{
  zo_assert(_begin <= _end);
}

Region Region::start_size(uint64_t begin, uint64_t size, char const *name, Type type,
                          int16_t sub_type, bool md_flag)
{
  zo_assert(size > 0);
  return Region(begin, begin + size - 1, name, type, sub_type, md_flag);
}

void Region::begin(uint64_t b)
{
  _begin = b;
  zo_assert(_begin <= _end);
}

void Region::end(uint64_t e)
{
  _end = e;
  zo_assert(_begin <= _end);
}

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

void Region::print() const
{
  kprintf("  ");
  print_range();
  kprintf(" %s ", type_name(_type));
  if (_name) {
    if (_name[0] == '.')
      kprintf("%s", _name + 1);
    else
      print_module_name(_name, "");
  }
  kprintf("\n");
}

void print_module_name(char const *text, char const *fallback)
{
  if (!text) {
    kprintf("%s", fallback);
    return;
  }
  int len = 0;
  while (text[len] && text[len] != ' ')
    ++len;
  int const max = 56;
  if (len > max) {
    text += len - max;
    len = max;
  }
  kprintf("%.*s", len, text);
}
