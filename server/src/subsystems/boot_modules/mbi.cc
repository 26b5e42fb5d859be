// Building the module-information record for the root task from the
// embedded modules and the loader-internal ones.
#include "boot_modules/mbi.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "boot_modules/mod_sorter.h"
#include "lib/copy.h"
#include "lib/page.h"
#include "memory/memory_lists.h"
#include "panic.h"

#include <string.h>

namespace {

constexpr uint64_t round8(uint64_t v) { return (v + 7) & ~7ull; }

// The room of a string of len bytes and its NUL.
uint64_t string_room(size_t len) { return round8(len + 1); }

// Copies s, len bytes and its NUL, to the cursor and advances it; returns
// the copy's address.
uint64_t put_string(uint64_t &cursor, char const *s, size_t len)
{
  uint64_t const at = cursor;
  // The loader's copy: the firmware library's memcpy goes byte by byte.
  Copy::copy(Bytes::mut_ptr(at), s, len + 1);
  cursor += string_room(len);
  return at;
}

bool is_binary(Mod_kind k)
{
  return k == Mod_kind::Kernel || k == Mod_kind::Zeltor || k == Mod_kind::Roottask;
}

} // namespace

zoutil_zomod_info *
Boot_modules_image_mode::construct_mbi(unsigned long mod_addr, Internal_module_list const &list)
{
  unsigned const num = num_modules();
  unsigned const mod_count = num + list.count;
  zo_assert(mod_count >= 1);

  uint64_t size = sizeof(zoutil_zomod_info) + sizeof(zoutil_zomod_entry) * uint64_t{mod_count};
  for (unsigned i = 0; i < num; ++i)
    size += string_room(Boot_image_area::cmdline_len(i));
  // The entry array is sized by count, the string area by the chain.
  unsigned chain = 0;
  for (Internal_module const *m = list.first; m; m = m->next, ++chain)
    size += string_room(strlen(m->cmdline));
  zo_assert(chain == list.count);
  uint64_t const alloc = page_up(size);

  uint64_t const addr = free_ram->find_lowest({.size = alloc});
  if (!addr)
    panic("fatal: could not allocate MBI memory: %lu bytes\n", static_cast<unsigned long>(alloc));
  regions.add(Region(addr, addr + alloc - 1, ".mbi_rt", Region::Root,
                     zo_boot::ZO_MD_ROOT_MODULES));
  // The loader's block fill: the firmware library's memset goes byte by byte.
  Copy::fill(Bytes::mut_ptr(addr), 0, size);

  auto *mbi = reinterpret_cast<zoutil_zomod_info *>(addr);
  mbi->mods = addr + sizeof(zoutil_zomod_info);
  mbi->mods_count = num;
  uint64_t cursor = mbi->mods + sizeof(zoutil_zomod_entry) * uint64_t{mod_count};

  for (unsigned i = 0; i < num; ++i)
    if (Boot_image_area::size(i) == 0)
      panic("Module %hu '%s' empty, modules must not have zero size.",
            static_cast<unsigned short>(i), Boot_image_area::name(i));

  move_modules(mod_addr);

  for (Region *r = regions.begin(); r < regions.end(); ++r)
    if (r->name() == module_region_name)
      r->sub_type(zo_boot::ZO_MD_ROOT_MODULES);
  regions.optimize();

  zoutil_zomod_entry *e = mbi->entries();
  // Module i's entry, its kind known.
  auto fill = [&](unsigned i, Mod_kind kind) {
    using namespace Mod_info;
    // Where the payload lies now; its name and attributes are not needed.
    Boot_image::Mod_record const &r = Boot_image_area::record_with<Data_offset_off, Size_off>(i);
    uint64_t const start = r.data_start();
    Boot_image_area::Entry const &strings = Boot_image_area::with_strings(i);
    e->cmdline = put_string(cursor, reinterpret_cast<char const *>(strings.rec.cmdline()),
                            strings.cmdline_len);
    e->start = start;
    e->end = start + r.size;
    e->flags = static_cast<uint64_t>(kind);
    ++e;
  };
  // The kernel, Zeltor and the root task first, then everything else, each
  // in index order: the others are noted while the first are filled in.
  // The modules have been moved, so they are no more than the sorter took.
  zo_assert(num <= Mod_sorter::Capacity);
  uint16_t rest[Mod_sorter::Capacity];
  unsigned rest_count = 0;
  for (unsigned i = 0; i < num; ++i) {
    Mod_kind const kind = Boot_image_area::kind(i);
    if (is_binary(kind))
      fill(i, kind);
    else
      rest[rest_count++] = static_cast<uint16_t>(i);
  }
  for (unsigned k = 0; k < rest_count; ++k)
    fill(rest[k], Boot_image_area::kind(rest[k]));

  for (Internal_module *m = list.first; m; m = m->next) {
    zoutil_zomod_entry &entry = mbi->entries()[mbi->mods_count++];
    entry.cmdline = put_string(cursor, m->cmdline, strlen(m->cmdline));
    m->fill_entry(entry);
    entry.flags = zo_boot::ZO_MODULE_PLAIN;
  }
  return mbi;
}
