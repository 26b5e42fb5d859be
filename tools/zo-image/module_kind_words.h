// The word for each kind of module: what a manifest line starts with and
// what info prints.
#pragma once

#include "boot_image/mod_kind.h"

#include <stdint.h>
#include <string>

struct Module_kind_word
{
  char const *word;
  Mod_kind kind;
};

inline constexpr Module_kind_word module_kind_words[] = {
  {"kernel", Mod_kind::Kernel}, {"zeltor", Mod_kind::Zeltor},
  {"roottask", Mod_kind::Roottask}, {"module", Mod_kind::Plain},
};

// The word of a kind as a record's flags carry it; null for the values
// that name no kind.
constexpr char const *module_kind_word(uint8_t kind)
{
  for (Module_kind_word const &w : module_kind_words)
    if (static_cast<uint8_t>(w.kind) == kind)
      return w.word;
  return nullptr;
}

constexpr char const *module_kind_word(Mod_kind kind)
{
  return module_kind_word(static_cast<uint8_t>(kind));
}

// The kind a manifest word names; null for a word that names none.
inline Module_kind_word const *module_kind_of_word(std::string const &word)
{
  for (Module_kind_word const &w : module_kind_words)
    if (word == w.word)
      return &w;
  return nullptr;
}
