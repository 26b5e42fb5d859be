// A named, typed range of physical memory with an inclusive end.
#pragma once

#include "panic.h"

#include <stddef.h>
#include <stdint.h>

class Region
{
public:
  enum Type : uint8_t { Gap, Kern, Zeltor, Boot, Root, Arch, Ram, Info };

  Region() = default;
  // Inline: the module move builds three for each module.
  Region(uint64_t begin, uint64_t end, char const *name = nullptr, Type type = Gap,
         int16_t sub_type = 0, bool md_flag = false)
  : _begin(begin), _end(end), _name(name), _type(type),
    _sub_type(static_cast<uint8_t>(sub_type)), _md_flag(md_flag)
  {
    zo_assert(_begin <= _end);
  }

  static Region start_size(uint64_t begin, uint64_t size, char const *name = nullptr,
                           Type type = Gap, int16_t sub_type = 0, bool md_flag = false)
  {
    zo_assert(size > 0);
    return Region(begin, begin + size - 1, name, type, sub_type, md_flag);
  }

  uint64_t begin() const { return _begin; }
  uint64_t end() const { return _end; }
  uint64_t size() const { return _end - _begin + 1; }
  char const *name() const { return _name; }
  Type type() const { return _type; }
  uint8_t sub_type() const { return _sub_type; }
  bool md_flag() const { return _md_flag; }

  void begin(uint64_t b)
  {
    _begin = b;
    zo_assert(_begin <= _end);
  }
  void end(uint64_t e)
  {
    _end = e;
    zo_assert(_begin <= _end);
  }
  void name(char const *n) { _name = n; }
  void type(Type t) { _type = t; }
  void sub_type(uint8_t s) { _sub_type = s; }
  void md_flag(bool f) { _md_flag = f; }

  bool contains(Region const &r) const { return _begin <= r._begin && _end >= r._end; }
  bool overlaps(Region const &r) const { return _end >= r._begin && _begin <= r._end; }

  void print_range() const;
  void print() const;

  // The six-character name of a type as dumps print it.
  static char const *type_name(Type t);

private:
  uint64_t _begin = 0;
  uint64_t _end = 0;
  char const *_name = nullptr;
  Type _type = Gap;
  uint8_t _sub_type = 0;
  bool _md_flag = false;
};

// The name a module or region is known by: the first word of text (at
// most its last Module_name_max characters), or fallback when text is
// null; len is set to its length.
constexpr size_t Module_name_max = 56;
char const *module_name(char const *text, char const *fallback, size_t &len);
