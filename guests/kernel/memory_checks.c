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

// Free RAM (inside RAM, outside every used descriptor) must hold the fill.
// The loader's own image is taken out of the used list only after it
// filled memory, so one run of at most 4 MiB may differ.
void check_preset(char const *cmdline)
{
  char const *p = arg(cmdline, "preset");
  if (!p)
    return;
  uint8_t const fill = (uint8_t)parse_num(p, 0);
  uint64_t samples = 0, bad_runs = 0, bad_first = 0, bad_last = 0, run_open = 0;
  for (unsigned i = 0; i < ndesc; ++i) {
    if (descs[i].type != ZO_MD_RAM)
      continue;
    for (uint64_t a = descs[i].first; a <= descs[i].last && a >= descs[i].first; a += 0x10000) {
      if (used_at(a))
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
  puts_("        ");
  dec(samples);
  puts_(" samples of free RAM");
  if (bad_runs) {
    puts_(", unfilled ");
    hex(bad_first);
    puts_(" - ");
    hex(bad_last);
  }
  puts_("\n");
  check(samples > 0 && bad_runs <= 1 && bad_last - bad_first < 0x400000,
        "free RAM holds the preset fill");
}
