// The module-information record for the root task: a header, the entry
// array and the string area in one allocation, little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct zoutil_zomod_entry
{
  uint64_t flags;    // module kind, 0 for loader-internal modules
  uint64_t start;
  uint64_t end;      // one past the last byte
  uint64_t cmdline;  // address of the copy in the string area
};
static_assert(sizeof(zoutil_zomod_entry) == 32, "entry size");
static_assert(offsetof(zoutil_zomod_entry, flags) == 0x00);
static_assert(offsetof(zoutil_zomod_entry, start) == 0x08);
static_assert(offsetof(zoutil_zomod_entry, end) == 0x10);
static_assert(offsetof(zoutil_zomod_entry, cmdline) == 0x18);

struct zoutil_zomod_info
{
  enum : uint64_t { Flag_video = 0x800 };

  uint64_t flags;
  uint64_t reserved0;
  uint64_t mods;        // address of the first entry
  uint32_t mods_count;
  uint32_t reserved1;
  uint64_t vbe_ctrl_info;
  uint64_t vbe_mode_info;

  zoutil_zomod_entry *entries() { return reinterpret_cast<zoutil_zomod_entry *>(mods); }
};
static_assert(sizeof(zoutil_zomod_info) == 48, "record size");
static_assert(offsetof(zoutil_zomod_info, flags) == 0x00);
static_assert(offsetof(zoutil_zomod_info, mods) == 0x10);
static_assert(offsetof(zoutil_zomod_info, mods_count) == 0x18);
static_assert(offsetof(zoutil_zomod_info, vbe_ctrl_info) == 0x20);
static_assert(offsetof(zoutil_zomod_info, vbe_mode_info) == 0x28);
