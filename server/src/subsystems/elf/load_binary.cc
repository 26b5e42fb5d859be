// Two-phase loading of the kernel, Zeltor and the root task: reserve (scan,
// decide on relocation, record the segments) and load (copy, clear, name).
#include "elf/load_binary.h"
#include "arch.h"
#include "boot_image/attributes.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "console.h"
#include "elf/elf.h"
#include "lib/copy.h"
#include "lib/page.h"
#include "memory/memory_lists.h"
#include "panic.h"
#include "zo/boot_protocol.h"

#include <string.h>


namespace {

char const unknown_name[] = ".[Unknown]";

struct Load_infos
{
  Module mod;
  uint64_t lowest = ~0ull;
  uint64_t highest = 0;
  uint64_t max_align = 1;
  bool dynamic = false;
  bool relocate = false;
};

struct Record_context
{
  Module mod;
  Region::Type type;
  uint64_t offset;
};

struct Load_context
{
  Module mod;
  uint64_t offset;
  // The image's entry, and whether a loaded segment holds it.
  uint64_t entry;
  bool entry_loaded;
};

char const *region_name(Module const &m) { return m.name ? m.name : unknown_name; }

// A non-empty "reloc" value asks for relocation; its contents do not matter.
bool relocation_requested(Module const &m)
{
  Attributes::Entry e;
  return Attributes::find(m.attrs, "reloc", e) && e.value.size() != 0;
}

// The phases of loading, each with its own message for an image the walk
// refused.
enum class Phase { Gather, Record, Load };

[[noreturn]] void refused(Phase phase, Parse_error const &e)
{
  switch (phase) {
  case Phase::Gather: panic("\nCould not gather load section infos (%s)", e.what);
  case Phase::Record: panic("\n\nThis is an invalid binary, fix it (%s).", e.what);
  case Phase::Load: break;
  }
  panic("Can't load module (%s)\n", e.what);
}

unsigned log2_of(uint64_t v)
{
  unsigned b = 0;
  while (v > 1) {
    v >>= 1;
    ++b;
  }
  return b;
}

} // namespace

Region *find_used_conflict(Region const &r)
{
  return regions.find_overlap_if(r, [](Region const &p) { return p.name() != module_region_name; });
}

int gather_load_infos(void *context, uint64_t, uint64_t, uint64_t phys, uint64_t,
                      uint64_t mem_size, uint64_t align, uint32_t flags)
{
  auto *c = static_cast<Load_infos *>(context);
  if (mem_size == 0)
    return 0;
  if ((flags & Sect_kind_mask) == Sect_kind_dynamic)
    c->dynamic = true;
  if (!(flags & Sect_alloc))
    return 0;

  uint64_t const last = phys + mem_size - 1;
  if (phys < c->lowest)
    c->lowest = phys;
  if (last > c->highest)
    c->highest = last;
  if (align > c->max_align)
    c->max_align = align;

  Region const seg(phys, last);
  if (!ram.find(seg) || find_used_conflict(seg))
    c->relocate = true;
  return 0;
}

int record_section(void *context, uint64_t, uint64_t, uint64_t phys, uint64_t,
                   uint64_t mem_size, uint64_t, uint32_t flags)
{
  auto *c = static_cast<Record_context *>(context);
  if (mem_size == 0 || !(flags & Sect_alloc))
    return 0;

  uint64_t const begin = phys + c->offset;
  Region const r(begin, begin + mem_size - 1, region_name(c->mod), c->type,
                 c->type == Region::Root ? zo_boot::ZO_MD_ROOT_MODULES : 0,
                 c->type != Region::Kern);
  if (Region *x = find_used_conflict(r)) {
    kprintf("  New region for list %s:\t", regions.name());
    r.print();
    kprintf("  overlaps with:         \t");
    x->print();
    regions.dump();
    panic("region overlap");
  }
  regions.add(r, true);
  return 0;
}

int load_section(void *context, uint64_t file_offset, uint64_t file_size, uint64_t phys,
                 uint64_t, uint64_t mem_size, uint64_t, uint32_t flags)
{
  auto *c = static_cast<Load_context *>(context);
  if (mem_size == 0 || !(flags & Sect_alloc))
    return 0;

  uint64_t const dest = phys + c->offset;
  if (!ram.find(Region(dest, dest + mem_size - 1))) {
    kprintf("To be loaded binary region is out of memory region.\n");
    kprintf(" Binary region: %lx - %lx\n", dest, dest + mem_size);
    dump_ram(false);
    panic("Binary outside memory");
  }

  Copy::copy(dest, c->mod.start + file_offset, file_size);
  if (file_size < mem_size)
    Copy::fill(dest + file_size, 0, mem_size - file_size);
  // Only code is fetched: data segments are read through the data cache
  // that wrote them.
  if (flags & Sect_exec)
    Arch::sync_icache(dest, mem_size);

  Region *r = regions.find_overlap(Region(dest, dest));
  if (!r) {
    kprintf("could not find %lx\n", dest);
    regions.dump();
    panic("Oops: region for module not found\n");
  }
  r->name(region_name(c->mod));
  // Only the file's bytes count: the cleared tail holds zeros, and a jump
  // there would run them. Compared before the offset is added: the same
  // distance, and no sum that could wrap.
  if (c->entry - phys < file_size)
    c->entry_loaded = true;
  return 0;
}

void reserve_binary(Module const &mod, Region::Type type, uint64_t &offset, unsigned node,
                    uint64_t min_align)
{
  Load_infos infos;
  infos.mod = mod;
  infos.relocate = relocation_requested(mod);
  // "  Scanning %s", a console line for any name that fits one.
  constexpr size_t Name_max = 120;
  size_t const len = mod.name ? strlen(mod.name) : Name_max + 1;
  if (len <= Name_max)
    Console_line().text("  Scanning ").text<Name_max>(mod.name, len).end();
  else
    kprintf("  Scanning %s\n", mod.name);

  if (Parsed<Elf::Walk_end> const scan = scan_elf<gather_load_infos>(&infos); !scan.ok())
    refused(Phase::Gather, scan.error());

  offset = 0;
  if (infos.relocate && infos.dynamic && infos.lowest < infos.highest) {
    uint64_t align = infos.max_align;
    if (align < min_align)
      align = 0x200000;
    uint64_t const base = infos.lowest & ~(align - 1);
    uint64_t const size = infos.highest + 1 - base;
    uint64_t const a = free_ram->find_lowest(
        {.size = size, .align_bits = log2_of(align), .node = static_cast<int>(node)});
    if (!a)
      panic("Not enough free memory to load binary");
    offset = a - base;
  }

  Record_context rc{mod, type, offset};
  if (Parsed<Elf::Walk_end> const scan = scan_elf<record_section>(&rc); !scan.ok())
    refused(Phase::Record, scan.error());
}

uint64_t load_binary(Module const &mod, char const *default_name, uint64_t offset)
{
  // "  Loading %s" with the module's name, " (offset %c0x%lx)" when it
  // has one: one console line.
  // (Only a fallback name can be longer than a module's.)
  size_t len = 0;
  char const *const name = module_name(mod.name, default_name, len);
  bool const up = static_cast<int64_t>(offset) > 0;
  uint64_t const distance = up ? offset : 0 - offset;
  if (len > Module_name_max) {
    kprintf("  Loading %s", name);
    if (offset)
      kprintf(" (offset %c0x%lx)", up ? '+' : '-', distance);
    kprintf("\n");
  } else {
    auto const line = Console_line().text("  Loading ").text<Module_name_max>(name, len);
    if (offset)
      line.text(" (offset ").text<1>(up ? "+" : "-", 1).text("0x").hex(distance).text(")").end();
    else
      line.end();
  }

  uint64_t const entry = elf_entry(mod);
  Load_context lc{mod, offset, entry, false};
  if (Parsed<Elf::Walk_end> const scan = scan_elf<load_section>(&lc); !scan.ok())
    refused(Phase::Load, scan.error());
  // A jump to where nothing of the image was copied would run whatever
  // lies there.
  if (!lc.entry_loaded)
    panic("Entry %lx of %s lies in none of its loaded segments",
          static_cast<unsigned long>(entry + offset), mod.name ? mod.name : default_name);

  uint64_t const file_end = page_up(mod.end);
  if (!regions.sub(Region(mod.start, file_end - 1)))
    regions.sub(Region(mod.start, mod.end - 1));
  return entry + offset;
}
