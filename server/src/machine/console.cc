#include "console.h"
#include "lib/text_format.h"
#include "lib/word_scan.h"
#include "uart/uart.h"

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

Uart *console = nullptr;

namespace {

// The line being written (Console_line_buffer's line and pending, shared
// with the header so that a console line starts without a call): kvprintf
// formats into its free tail, and the line goes to the console in one
// write once its line feed is there (turned into CR LF in place), or
// earlier when the next text does not fit or something else must reach the
// console first: a write that bypasses the line, a key read, a change of
// console. During a Console_batch the console lines before it wait here
// too, which is why it holds several. One byte more than a line holds for
// the CR.
using Console_line_buffer::Line_size;
using Console_line_buffer::line;
using Console_line_buffer::pending;
static_assert(Console_line<>::Max + 1 <= Line_size, "a console line and its CR LF fit the buffer");
// Console_batch objects alive: while there are any, complete console lines
// stay pending.
constinit unsigned batches = 0;

// The first line feed in [p, end), or end: eight bytes per step.
char const *find_line_feed(char const *p, char const *end)
{
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    if (uint64_t const z = Word_scan::bytes_equal(w, '\n'))
      return p + Word_scan::first_marked(z);
  }
  while (p < end && *p != '\n')
    ++p;
  return p;
}

// Hands the formatted bytes [start, end) of the line on: every complete
// line goes out with its CR LF, the rest stays pending.
void take(size_t start, size_t end)
{
  for (;;) {
    char *const lf = const_cast<char *>(find_line_feed(line + start, line + end));
    if (lf == line + end) {
      pending = end;
      return;
    }
    size_t const k = static_cast<size_t>(lf - line);
    char const after = line[k + 1];
    line[k] = '\r';
    line[k + 1] = '\n';
    console->write(line, k + 2, true);
    line[k + 1] = after;
    // What followed the line feed starts the next line.
    end -= k + 1;
    memmove(line, line + k + 1, end);
    start = 0;
  }
}

} // namespace

void console_flush()
{
  if (pending && console)
    console->write(line, pending, true);
  pending = 0;
}

void set_console(Uart *uart)
{
  console_flush();
  console = uart;
}

Uart *get_console() { return console; }

int console_write(int fd, char const *bytes, size_t count)
{
  if (!console)
    return static_cast<int>(count);
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  console_flush();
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
  console_flush();
  int c;
  while ((c = console->get_char(false)) == -1)
    ;
  return c;
}

int kvprintf(char const *fmt, va_list args)
{
  // A text is formatted straight into the line, after what is pending
  // there, or, when it does not fit behind that, after the pending part has
  // gone out. One that does not fit even then, or that needs more than
  // format_text knows, goes through the C library's stream, byte by byte,
  // whole.
  console_stream_flush();  // whatever the stream holds goes first
  va_list again;
  va_copy(again, args);
  int len = format_text(line + pending, Line_size + 1 - pending, fmt, again);
  va_end(again);
  if (len < 0 && pending) {
    console_flush();
    va_copy(again, args);
    len = format_text(line, Line_size + 1, fmt, again);
    va_end(again);
  }
  if (len >= 0) {
    if (console)
      take(pending, pending + static_cast<size_t>(len));
    return len;
  }
  console_flush();
  FILE *const out = console_stream();
  int const n = vfprintf(out, fmt, args);
  fflush(out);
  return n;
}

namespace Console_line_buffer {

constinit char line[Line_size + 1] = {};
constinit size_t pending = 0;

char *start_after_flush()
{
  console_flush();
  return line;
}

// The line has no line feed before p, and the CR LF fits after it.
void end(char *p)
{
  p[0] = '\r';
  p[1] = '\n';
  if (batches) {
    pending = static_cast<size_t>(p + 2 - line);
    return;
  }
  pending = 0;
  if (Uart *const out = console)
    out->write(line, static_cast<size_t>(p + 2 - line), true);
}

} // namespace Console_line_buffer

Console_batch::Console_batch() { ++batches; }

Console_batch::~Console_batch()
{
  if (!--batches)
    console_flush();
}

int kprintf(char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int const n = kvprintf(fmt, args);
  va_end(args);
  return n;
}
