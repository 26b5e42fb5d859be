// A sample position-independent root task. The loader copies it without
// applying relocations, so the code reaches its data only PC-relative and
// the build checks that the image carries no dynamic relocations. It lists
// the modules of the record the kernel info page points to and returns its
// hello value plus their number.
#include "../lib/print.h"
#include "../lib/zo_pages.h"

unsigned _start(uint8_t const *kip, Putc_fn out)
{
  uint8_t const *mbi = (uint8_t const *)rd_le(kip + KIP_MBI, 8);
  unsigned const count = (unsigned)rd_le(mbi + MBI_COUNT, 4);
  uint8_t const *mods = (uint8_t const *)rd_le(mbi + MBI_MODS, 8);

  print_str(out, "roottask: running at ");
  print_hex(out, (uint64_t)&_start, 8);
  print_str(out, ", ");
  print_dec(out, count);
  print_str(out, " modules\n");
  unsigned seen = 0;
  for (unsigned i = 0; i < count; ++i) {
    uint8_t const *e = mods + MOD_SIZE * i;
    char const *cmdline = (char const *)rd_le(e + MOD_CMDLINE, 8);
    if (i < 8 || i + 2 >= count) {
      print_str(out, "roottask:   ");
      print_hex(out, rd_le(e + MOD_START, 8), 8);
      print_str(out, " ");
      // Only the module's name: the command line's first word.
      for (char const *c = cmdline; *c && *c != ' '; ++c)
        out(*c);
      print_str(out, "\n");
    } else if (i == 8)
      print_str(out, "roottask:   ...\n");
    ++seen;
  }
  return ROOTTASK_HELLO + seen;
}
