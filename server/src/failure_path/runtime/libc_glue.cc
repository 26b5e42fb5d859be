// The operating-system hooks the C library and libfdt reference. The
// loader has no processes, signals or entropy source; exits go to the
// failure path.
#include "panic.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

extern "C" {

pid_t getpid() { return 1; }

int kill(pid_t, int)
{
  errno = ENOSYS;
  return -1;
}

// The C library's stack-protector set-up asks for entropy from a static
// constructor; there is none to give.
int getentropy(void *, size_t)
{
  errno = ENOSYS;
  return -1;
}

[[noreturn]] void _exit(int status) { loader_exit(status); }

} // extern "C"
