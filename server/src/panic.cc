/*
 * Every entry point ends in reboot_after_key: assert_fail prints its own line and goes on through
 * panic, while loader_exit joins without a message.
 */
#include "panic.h"
#include "boot_platform.h"
#include "console.h"

#include <stdarg.h>

void reboot_after_key()
{
  kprintf("\n\x1b[1mKey press reboots...\x1b[m\n");
  console_getchar();
  kprintf("Rebooting.\n\n");
  if (Boot_platform *p = current_platform)
    p->reboot();
  // Reached when no platform is selected yet or its reboot returns.
  for (;;)
    ;
}

void panic(char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  kvprintf(fmt, args);
  va_end(args);
  kprintf("\n");
  reboot_after_key();
}

void assert_fail(char const *condition, char const *file, int line, char const *function)
{
  kprintf("%s:%d: %s: Assertion `%s' failed.\n", file, line,
          function ? function : "?function?", condition);
  panic("Assertion");
}

void loader_exit(int)
{
  reboot_after_key();
}
