// The kind of a boot module: bits 0-2 of its record's flags. Values 4-7
// have no meaning of their own.
#pragma once

#include "zo/boot_protocol.h"

#include <stdint.h>

enum class Mod_kind : uint8_t {
  Plain = zo_boot::ZO_MODULE_PLAIN, Kernel = zo_boot::ZO_MODULE_KERNEL,
  Zeltor = zo_boot::ZO_MODULE_ZELTOR, Roottask = zo_boot::ZO_MODULE_ROOTTASK
};
