// The loader's single failure path: report, key press, reset (the reset
// the platform installed, else the machine layer's). Nothing here returns.
#pragma once

[[noreturn]] void panic(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void assert_fail(char const *condition, char const *file, int line,
                              char const *function);
[[noreturn]] void reboot_after_key();

// True once any entry above has started: a fault after that came from the
// failure path itself and must not start it again.
bool in_failure_path();

// Always compiled in: internal invariants and hard limits.
#define zo_assert(cond)                                                      \
  ((cond) ? static_cast<void>(0)                                             \
          : assert_fail(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// Program exit: the status is ignored and nothing is printed. The board's
// C library `exit` and `_exit` end here too.
[[noreturn]] void loader_exit(int status);

// The statuses the loader itself exits with, named for why it gave up.
enum Loader_exit_status : int {
  Exit_no_room_for_modules = 5,  // no free RAM for the modules' packed run
  Exit_kernel_returned = -100,   // the kernel's entry came back
};
