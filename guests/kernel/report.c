/*
 * Prints a line per check and counts checks and failures in two static counters, which
 * print_check_summary reports at the end; the failure count it returns decides the exit status in
 * kernel_main.
 */
#include "report.h"

#include "machine.h"

static unsigned checks, failures;

int check(int ok, char const *what)
{
  ++checks;
  if (!ok) {
    ++failures;
    puts_("  FAIL: ");
  } else
    puts_("  ok:   ");
  puts_(what);
  puts_("\n");
  return ok;
}

int check_arg(int ok, char const *what, char const *argument)
{
  check(ok, what);
  if (!ok) {
    puts_("        -- kernel argument: ");
    puts_(argument);
    puts_("\n");
  }
  return ok;
}

unsigned print_check_summary(void)
{
  puts_("zo-kernel: ");
  dec(checks);
  puts_(" checks, ");
  dec(failures);
  puts_(failures ? " failed\nzo-kernel: CHECKS FAILED\n" : " failed\nzo-kernel: ALL CHECKS PASSED\n");
  return failures;
}
