// The module-information record for the root task: a header, the entry
// array and the string area in one allocation, little-endian. The layouts
// are the kernels' header's (zo/boot_protocol.h); the loader writes them
// in its own aligned allocation.
#pragma once

#include "zo/boot_protocol.h"

#include <stdint.h>

struct zoutil_zomod_entry : zo_boot::zoutil_zomod_entry
{
};
static_assert(sizeof(zoutil_zomod_entry) == sizeof(zo_boot::zoutil_zomod_entry), "entry size");

struct zoutil_zomod_info : zo_boot::zoutil_zomod_info
{
  zoutil_zomod_entry *entries() { return reinterpret_cast<zoutil_zomod_entry *>(mods); }
};
static_assert(sizeof(zoutil_zomod_info) == sizeof(zo_boot::zoutil_zomod_info), "record size");
