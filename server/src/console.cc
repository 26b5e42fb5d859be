#include "console.h"
#include "lib/text_format.h"
#include "uart/uart.h"

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

Uart *console = nullptr;

namespace {

// The first line feed in [p, end), or end: eight bytes per step, with the
// usual test for a zero byte in a word applied to the bytes xor 0x0a.
char const *find_line_feed(char const *p, char const *end)
{
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    w ^= ones * '\n';
    if ((w - ones) & ~w & highs)
      break;
  }
  while (p < end && *p != '\n')
    ++p;
  return p;
}

} // namespace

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
  char const *p = bytes;
  char const *const end = bytes + count;
  for (;;) {
    char const *const lf = find_line_feed(p, end);
    if (lf > p)
      console->write(p, static_cast<size_t>(lf - p), true);
    if (lf == end)
      break;
    console->write("\r\n", 2, true);
    p = lf + 1;
  }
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
  // one that does not fit, or that needs more than format_text knows,
  // goes through the C library's stream, byte by byte, whole.
  char text[256];
  va_list again;
  va_copy(again, args);
  int const len = format_text(text, sizeof(text), fmt, again);
  va_end(again);
  FILE *const out = console_stream();
  fflush(out);  // whatever the stream holds goes first
  if (len >= 0) {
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
