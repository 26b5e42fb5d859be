// The kind of a boot module: bits 0-2 of its record's flags. Values 4-7
// have no meaning of their own.
#pragma once

#include <stdint.h>

enum class Mod_kind : uint8_t { Plain = 0, Kernel = 1, Zeltor = 2, Roottask = 3 };
