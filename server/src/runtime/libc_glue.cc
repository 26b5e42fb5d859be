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

// errno is thread-local in the C library, and the image's self-relocation
// resolves no TLS descriptors: touching errno here would call address 0
// (the stack-protector set-up calls getentropy from a static constructor).
int kill(pid_t, int) { return -1; }

int getentropy(void *, size_t) { return -1; }

[[noreturn]] void _exit(int status) { loader_exit(status); }

} // extern "C"
