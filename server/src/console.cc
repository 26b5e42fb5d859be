#include "console.h"
#include "uart/uart.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

Uart *console = nullptr;

void set_console(Uart *uart) { console = uart; }
Uart *get_console() { return console; }

int console_write(int fd, char const *bytes, size_t count)
{
  if (!console)
    return static_cast<int>(count);
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  // The bytes between line feeds go out in one write, so the driver waits
  // for its line to drain once per run rather than once per byte.
  size_t run = 0;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\n')
      continue;
    if (i > run)
      console->write(bytes + run, i - run, true);
    console->write("\r\n", 2, true);
    run = i + 1;
  }
  if (count > run)
    console->write(bytes + run, count - run, true);
  return static_cast<int>(count);
}

int console_getchar()
{
  if (!console)
    return -1;
  int c;
  while ((c = console->get_char(false)) == -1)
    ;
  return c;
}

int kvprintf(char const *fmt, va_list args)
{
  // A short text is formatted on the stack and handed over in one write;
  // one that does not fit goes through the stream, byte by byte, whole.
  char text[256];
  va_list again;
  va_copy(again, args);
  int const len = vsnprintf(text, sizeof(text), fmt, again);
  va_end(again);
  FILE *const out = console_stream();
  fflush(out);  // whatever the stream holds goes first
  if (len >= 0 && static_cast<size_t>(len) < sizeof(text)) {
    console_write(1, text, static_cast<size_t>(len));
    return len;
  }
  int const n = vfprintf(out, fmt, args);
  fflush(out);
  return n;
}

int kprintf(char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int const n = kvprintf(fmt, args);
  va_end(args);
  return n;
}
