// The module-information record, and the binaries where the loader copied
// them.
#include "checks.h"
#include "handover.h"
#include "machine.h"
#include "pages.h"
#include "report.h"
#include "text.h"

// Only the addresses of these two symbols are used. _kernel_end is one past the image, so
// check_binaries subtracts 1 to get an inclusive range.
extern char _kernel_start[], _kernel_end[];

// Walks the program headers of an ELF module and checks that every loaded
// segment sits at its address plus off with the file's bytes and a cleared
// tail, inside a descriptor of the given type.
static int check_elf_loaded(uint8_t const *elf, uint64_t size, uint64_t off, unsigned type,
                            uint64_t *entry)
{
  // 64 bytes is the ELF64 header, so the fixed-offset reads below stay inside the module. The
  // magic is 0x7f 'E' 'L' 'F' read as a little-endian word.
  if (size < 64 || rd_le(elf, 4) != 0x464c457f)
    return 0;
  *entry = rd_le(elf + 24, 8);
  uint64_t const phoff = rd_le(elf + 32, 8);
  unsigned const phnum = (unsigned)rd_le(elf + 56, 2);
  // phoff is compared first so that size - phoff cannot wrap; each ELF64 program header takes 56
  // bytes.
  if (phoff > size || phnum * 56ull > size - phoff)
    return 0;
  for (unsigned i = 0; i < phnum; ++i) {
    uint8_t const *ph = elf + phoff + 56ull * i;
    // Type 1 is PT_LOAD; other headers put nothing in memory.
    if (rd_le(ph, 4) != 1)
      continue;
    uint64_t const foff = rd_le(ph + 8, 8), paddr = rd_le(ph + 24, 8);
    uint64_t const fsz = rd_le(ph + 32, 8), msz = rd_le(ph + 40, 8);
    // An empty segment has no last byte: the msz - 1 below would wrap.
    if (!msz)
      continue;
    // Written as a subtraction so that a huge foff or fsz cannot overflow a sum and pass.
    if (foff > size || fsz > size - foff || fsz > msz)
      return 0;
    uint8_t const *mem = (uint8_t const *)(paddr + off);
    for (uint64_t b = 0; b < fsz; ++b)
      if (mem[b] != elf[foff + b])
        return 0;
    for (uint64_t b = fsz; b < msz; ++b)
      if (mem[b])
        return 0;
    // The whole segment, cleared tail included, must lie in a single descriptor; type 0 accepts
    // any used one.
    if (!covered(paddr + off, paddr + off + msz - 1, type, -1))
      return 0;
  }
  return 1;
}

void check_modules(char const *cmdline)
{
  char const *p = arg(cmdline, "mods");
  if (p)
    check_arg(mods_count == parse_num(p, 0), "module count as expected", "mods=N");
  // Without the argument the lower bound is 0, which every start address meets.
  uint64_t const modaddr = arg(cmdline, "modaddr") ? parse_num(arg(cmdline, "modaddr"), 0) : 0;

  // Kernel, root pager and root task first, plain modules next, the
  // device tree last.
  int order = 1;
  unsigned last_kind = ZO_MODULE_KERNEL;
  for (unsigned i = 0; i < mods_count; ++i) {
    unsigned const kind = (unsigned)entry_at(i)->flags;
    if (i == 0 && kind != ZO_MODULE_KERNEL)
      order = 0;
    // Plain modules may follow anything, but a special kind may follow neither a plain module nor
    // a higher kind. Kernel, root task, plain passes; kernel, plain, root task fails at the third
    // entry.
    if (i > 0 && kind != ZO_MODULE_PLAIN && (last_kind == ZO_MODULE_PLAIN || kind < last_kind))
      order = 0;
    last_kind = kind;
  }
  check(order, "module entries in order: kernel, root pager, root task, others");

  unsigned plain = 0, intact = 0, placed = 0;
  for (unsigned i = 0; i < mods_count; ++i) {
    zoutil_zomod_entry const *e = entry_at(i);
    char const *cl = entry_cmdline(e);
    char const *ck = arg(cl, "ck");
    uint64_t const start = e->start, end = e->end;
    if (!ck || e->flags != ZO_MODULE_PLAIN)
      continue;
    ++plain;
    uint32_t const want = (uint32_t)parse_num(ck, 0);
    uint32_t const got = crc32((uint8_t const *)start, end - start);
    if (want == got)
      ++intact;
    else {
      puts_("        bad bytes in ");
      puts_(cl);
      puts_("\n");
    }
    // end > start comes before covered(), because end - 1 on an empty module would name a byte in
    // front of it.
    if ((start & 0xfff) == 0 && start >= modaddr && end > start
        && covered(start, end - 1, ZO_MD_ROOT, ZO_MD_ROOT_MODULES))
      ++placed;
  }
  // With no checksummed module both checks are left out of the report instead of passing on 0 ==
  // 0.
  if (plain) {
    puts_("        ");
    dec(plain);
    puts_(" modules with checksums\n");
    check(intact == plain, "every module's bytes match its checksum");
    check_arg(placed == plain, "modules page-aligned, above the module address, recorded",
              "modaddr=A");
  }

  // An empty record gives null here; the check then fails and its result keeps the block below
  // from reading through it.
  zoutil_zomod_entry const *last = mods_count ? entry_at(mods_count - 1) : 0;
  if (check(last && last->flags == ZO_MODULE_PLAIN
                && str_eq_n(entry_cmdline(last), ZO_MODULE_DEVICE_TREE_CMDLINE, 5),
            "device tree is the last module (.fdt)")) {
    uint8_t const *fdt = (uint8_t const *)last->start;
    uint64_t const size = last->end - (uint64_t)fdt;
    // Device tree header fields are big-endian: the magic in bytes 0 to 3, the total size in bytes
    // 4 to 7.
    uint32_t const magic = (uint32_t)fdt[0] << 24 | fdt[1] << 16 | fdt[2] << 8 | fdt[3];
    uint32_t const total = (uint32_t)fdt[4] << 24 | fdt[5] << 16 | fdt[6] << 8 | fdt[7];
    check(magic == 0xd00dfeed && total == size && covered((uint64_t)fdt, (uint64_t)fdt + size - 1, 0, -1),
          "device tree valid, its size matches, its memory recorded");
  }
}

void check_binaries(char const *cmdline)
{
  // The loader gives the module files of loaded binaries back to free RAM,
  // so presetting overwrites them: nothing to compare against then.
  if (arg(cmdline, "preset")) {
    puts_("        binaries' module files were given back and preset: not compared\n");
    return;
  }
  zo_kernel_info_t const *kip = &kip_image.info;
  uint64_t const zeltor_ip = kip->zeltor_ip;
  uint64_t const roottask_ip = kip->roottask_ip;
  zoutil_zomod_entry const *z = find_kind(ZO_MODULE_ZELTOR), *r = find_kind(ZO_MODULE_ROOTTASK);

  if (arg(cmdline, "nozeltor"))
    check_arg(!z && zeltor_ip == 0, "no root pager: its entry is 0", "nozeltor");
  else if (check_arg(z != 0, "root pager module present", "nozeltor for an image without one")) {
    uint64_t entry = 0;
    uint8_t const *elf = (uint8_t const *)z->start;
    // Offset 0: the root pager has to sit exactly at its link address.
    int const ok = check_elf_loaded(elf, z->end - (uint64_t)elf, 0, ZO_MD_ZELTOR, &entry);
    check(ok && entry == zeltor_ip, "root pager loaded at its link address, entry matches");
  }

  if (check(r != 0, "root task module present")) {
    uint64_t entry = 0;
    uint8_t const *elf = (uint8_t const *)r->start;
    uint64_t const size = r->end - (uint64_t)elf;
    // The root task's offset is what its entry moved by.
    check_elf_loaded(elf, size, 0, 0, &entry);
    // The walk above serves only to read entry, which is stored before any segment is compared, so
    // its result is ignored. With a link entry of 0x400000 and roottask_ip 0x41400000, off is
    // 0x41000000. A move downwards wraps, and adding off to paddr wraps back.
    uint64_t const off = roottask_ip - entry;
    int const ok = check_elf_loaded(elf, size, off, ZO_MD_ROOT, &entry);
    puts_("        root task entry ");
    hex(roottask_ip);
    puts_(" (offset ");
    hex16(off);
    puts_(")\n");
    // Segments move by whole pages, so an offset with low 12 bits set is a failure.
    check(ok && (off & 0xfff) == 0, "root task segments copied to entry offset, recorded");
    if (arg(cmdline, "reloc"))
      check_arg(off != 0, "root task relocated", "reloc");
    else
      check_arg(off == 0, "root task at its link address", "reloc for a moved root task");
  }
  check(covered((uint64_t)_kernel_start, (uint64_t)_kernel_end - 1, ZO_MD_KERNEL, -1),
        "kernel image recorded as kernel memory");
}
