// The C library's standard streams on the board: every byte goes to
// console_write, so printf, puts and putchar share the console's line-feed
// translation. Standard output collects a line (or a buffer full) and hands
// it over in one piece; kvprintf flushes after every text, so nothing waits
// in the buffer while the loader does something else.
#include "console.h"

#include <stdio.h>

namespace {

char line[128];
size_t used = 0;

int flush_stdout(FILE *)
{
  if (used) {
    console_write(1, line, used);
    used = 0;
  }
  return 0;
}

int put_stdout(char c, FILE *f)
{
  line[used++] = c;
  if (c == '\n' || used == sizeof(line))
    flush_stdout(f);
  return static_cast<unsigned char>(c);
}

int put_stderr(char c, FILE *) { return console_write(2, &c, 1) == 1 ? static_cast<unsigned char>(c) : EOF; }

int get_key(FILE *f)
{
  flush_stdout(f);
  int const c = console_getchar();
  return c < 0 ? EOF : (c & 0xff);
}

FILE out_stream = FDEV_SETUP_STREAM(put_stdout, get_key, flush_stdout, _FDEV_SETUP_RW);
FILE err_stream = FDEV_SETUP_STREAM(put_stderr, nullptr, nullptr, _FDEV_SETUP_WRITE);

} // namespace

FILE *const stdin = &out_stream;
FILE *const stdout = &out_stream;
FILE *const stderr = &err_stream;

FILE *console_stream() { return stdout; }

void console_stream_flush()
{
  if (used)
    flush_stdout(stdout);
}
