// Host builds: a stream whose bytes end in console_write, so tests capture
// the loader's output through whatever console they install.
#include "console.h"

#include <stdio.h>

namespace {

ssize_t write_console(void *, char const *buf, size_t size)
{
  console_write(1, buf, size);
  return static_cast<ssize_t>(size);
}

FILE *make_stream()
{
  cookie_io_functions_t const fns{nullptr, write_console, nullptr, nullptr};
  FILE *f = fopencookie(nullptr, "w", fns);
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

} // namespace

FILE *console_stream()
{
  static FILE *const stream = make_stream();
  return stream;
}

void console_stream_flush() { fflush(console_stream()); }
