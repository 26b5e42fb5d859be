// A sample position-independent root task. The loader copies it without
// applying relocations, so the code reaches its data only PC-relative and
// the build checks that the image carries no dynamic relocations. It lists
// the modules of the record the kernel info page points to and returns its
// hello value plus their number.
#include "../lib/task.h"

unsigned _start(zo_kernel_info_t const *kip, Putc_fn out)
{
  zoutil_zomod_info const *mbi = (zoutil_zomod_info const *)kip->mbi_addr;
  unsigned const count = mbi->mods_count;
  zoutil_zomod_entry const *mods = (zoutil_zomod_entry const *)mbi->mods;

  print_str(out, "roottask: running at ");
  print_hex(out, (uint64_t)&_start, 8);
  print_str(out, ", ");
  print_dec(out, count);
  print_str(out, " modules\n");
  unsigned seen = 0;
  for (unsigned i = 0; i < count; ++i) {
    zoutil_zomod_entry const *e = &mods[i];
    char const *cmdline = (char const *)e->cmdline;
    if (i < 8 || i + 2 >= count) {
      print_str(out, "roottask:   ");
      print_hex(out, e->start, 8);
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
