// A sample root pager: proves it was loaded and entered by greeting
// through the kernel's serial line and returning its hello value.
#include "../lib/task.h"

unsigned _start(zo_kernel_info_t const *kip, Putc_fn out)
{
  print_str(out, "zeltor: root pager running at ");
  print_hex(out, (uint64_t)&_start, 8);
  print_str(out, ", kernel info page at ");
  print_hex(out, (uint64_t)kip, 8);
  print_str(out, "\n");
  return ZELTOR_HELLO;
}
