// The loader's single failure path: report, key press, reboot through the
// platform. Nothing here returns.
#pragma once

[[noreturn]] void panic(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void assert_fail(char const *condition, char const *file, int line,
                              char const *function);
[[noreturn]] void reboot_after_key();

// Always compiled in: internal invariants and hard limits.
#define zo_assert(cond)                                                      \
  ((cond) ? static_cast<void>(0)                                             \
          : assert_fail(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// Program exit: the status is ignored and nothing is printed. The board's
// C library `exit` and `_exit` end here too.
[[noreturn]] void loader_exit(int status);
