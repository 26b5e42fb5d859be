// The memory descriptors: RAM as the machine has it, free RAM preset.
#include "checks.h"
#include "handover.h"
#include "machine.h"
#include "report.h"
#include "text.h"

void check_ram(char const *cmdline)
{
  char const *p = arg(cmdline, "ram");
  unsigned expect = 0, ram = 0;
  for (unsigned i = 0; i < ndesc; ++i)
    ram += descs[i].type == ZO_MD_RAM;
  if (!p) {
    check(ram > 0, "RAM descriptors present");
    return;
  }
  int ok = 1;
  for (;;) {
    uint64_t const base = parse_num(p, &p);
    uint64_t size = 0;
    if (*p == '+')
      size = parse_num(p + 1, &p);
    ++expect;
    if (!covered(base, base + size - 1, ZO_MD_RAM, -1)) {
      ok = 0;
      puts_("        missing RAM ");
      hex(base);
      puts_(" size ");
      hex(size);
      puts_("\n");
    }
    if (*p != ',')
      break;
    ++p;
  }
  check_arg(ok && expect == ram, "RAM descriptors match the machine's RAM",
            "ram=BASE+SIZE[,BASE+SIZE...]");
}

// The loader's own image: memory the kernel sees as free that the loader
// stood on while it filled free RAM, so it holds the loader and not the
// fill. Its PE header lies on the 4 KiB boundary at or below the address
// the loader called from (found by its "MZ" and "PE" signatures, at most
// 16 MiB down), and SizeOfImage gives its end; the loader's stack must lie
// inside it too. 0 when no such header is found.
static int loader_image(uint64_t *first, uint64_t *last)
{
  uint64_t base = loader_caller & ~0xffful;
  for (unsigned n = 0; n < 4096 && base >= 0x40000000; ++n, base -= 0x1000) {
    uint8_t const *const p = (uint8_t const *)base;
    if (p[0] != 'M' || p[1] != 'Z')
      continue;
    uint32_t const pe = p[0x3c] | p[0x3d] << 8 | (uint32_t)p[0x3e] << 16 | (uint32_t)p[0x3f] << 24;
    // The signature, the file header and SizeOfImage inside the page.
    if (pe > 0x1000 - 84 || !str_eq_n((char const *)p + pe, "PE\0\0", 4))
      continue;
    uint8_t const *const s = p + pe + 80;  // optional header + 56
    uint64_t const size = s[0] | s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24;
    if (!size || loader_caller - base >= size || loader_stack < base || loader_stack - base >= size)
      return 0;
    *first = base;
    *last = base + size - 1;
    return 1;
  }
  return 0;
}

// Free RAM (inside RAM, outside every used descriptor and outside the
// loader's own image) must hold the fill, every sample of it.
void check_preset(char const *cmdline)
{
  char const *p = arg(cmdline, "preset");
  if (!p)
    return;
  uint8_t const fill = (uint8_t)parse_num(p, 0);
  uint64_t loader_first = 0, loader_last = 0;
  int const loader = loader_image(&loader_first, &loader_last);
  uint64_t samples = 0, bad_runs = 0, bad_first = 0, bad_last = 0, run_open = 0;
  for (unsigned i = 0; i < ndesc; ++i) {
    if (descs[i].type != ZO_MD_RAM)
      continue;
    for (uint64_t a = descs[i].first; a <= descs[i].last && a >= descs[i].first; a += 0x10000) {
      if (used_at(a) || (loader && a >= loader_first && a <= loader_last))
        continue;
      ++samples;
      if (*(uint8_t volatile *)a == fill) {
        run_open = 0;
        continue;
      }
      if (!run_open) {
        ++bad_runs;
        bad_first = a;
        run_open = 1;
      }
      bad_last = a;
    }
  }
  if (loader) {
    puts_("        the loader's image ");
    hex(loader_first);
    puts_(" - ");
    hex(loader_last);
    puts_(" left out\n");
  } else {
    puts_("        no loader image below ");
    hex(loader_caller);
    puts_("\n");
  }
  puts_("        ");
  dec(samples);
  puts_(" samples of free RAM");
  if (bad_runs) {
    puts_(", unfilled ");
    dec(bad_runs);
    puts_(" runs from ");
    hex(bad_first);
    puts_(" to ");
    hex(bad_last);
  }
  puts_("\n");
  check(loader, "the loader's image found below its return address");
  check(samples > 0 && bad_runs == 0, "free RAM holds the preset fill");
}
