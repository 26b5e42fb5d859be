// The root pager and the root task, called like functions on the kernel's
// stack with its info page and serial line.
#include "../lib/task.h"
#include "checks.h"
#include "handover.h"
#include "machine.h"
#include "pages.h"
#include "report.h"

void run_task(char const *what, uint64_t entry, unsigned hello)
{
  if (!entry)
    return;
  puts_("zo-kernel: calling ");
  puts_(what);
  puts_(" at ");
  hex(entry);
  puts_("\n");
  Task_entry const fn = (Task_entry)entry;
  unsigned const r = fn(&kip_image.info, uart_putc);
  if (hello == ROOTTASK_HELLO)
    check(r == ROOTTASK_HELLO + mods_count, "root task ran and saw every module");
  else
    check(r == hello, "root pager ran");
}
