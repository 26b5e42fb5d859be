// The C library's standard streams on the board: every byte goes to
// console_write, so printf, puts and putchar share the console's line-feed
// translation.
#include "console.h"

#include <stdio.h>

namespace {

int put_stdout(char c, FILE *) { return console_write(1, &c, 1) == 1 ? static_cast<unsigned char>(c) : EOF; }
int put_stderr(char c, FILE *) { return console_write(2, &c, 1) == 1 ? static_cast<unsigned char>(c) : EOF; }
int get_key(FILE *) { int const c = console_getchar(); return c < 0 ? EOF : (c & 0xff); }

FILE out_stream = FDEV_SETUP_STREAM(put_stdout, get_key, nullptr, _FDEV_SETUP_RW);
FILE err_stream = FDEV_SETUP_STREAM(put_stderr, nullptr, nullptr, _FDEV_SETUP_WRITE);

} // namespace

FILE *const stdin = &out_stream;
FILE *const stdout = &out_stream;
FILE *const stderr = &err_stream;

FILE *console_stream() { return stdout; }
