#include "panic.h"
#include "console.h"
#include "machine_reset.h"

#include <stdarg.h>

namespace {

constinit bool failing = false;

} // namespace

bool in_failure_path() { return failing; }

void reboot_after_key()
{
  failing = true;
  kprintf("\n\x1b[1mKey press reboots...\x1b[m\n");
  console_getchar();
  kprintf("Rebooting.\n\n");
  machine_reset();
}

void panic(char const *fmt, ...)
{
  failing = true;
  va_list args;
  va_start(args, fmt);
  kvprintf(fmt, args);
  va_end(args);
  kprintf("\n");
  reboot_after_key();
}

void assert_fail(char const *condition, char const *file, int line, char const *function)
{
  failing = true;
  kprintf("%s:%d: %s: Assertion `%s' failed.\n", file, line,
          function ? function : "?function?", condition);
  panic("Assertion");
}

void loader_exit(int)
{
  reboot_after_key();
}
