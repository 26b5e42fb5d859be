// The kernel's report: one "ok:" or "FAIL:" line per check, and the
// summary the QEMU scenarios look for.
#pragma once

// Prints the check's line; returns ok.
int check(int ok, char const *what);
// The same for a check that a kernel argument asks for (or whose absence
// decides it): a failed one also names the argument, as "-- kernel
// argument: ARG".
int check_arg(int ok, char const *what, char const *argument);
// "N checks, M failed", then "ALL CHECKS PASSED" or "CHECKS FAILED"; the
// number of failed checks.
unsigned print_check_summary(void);
