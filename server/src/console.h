// The console behind all output and key input of the loader: one global
// pointer to a Uart back-end; null silences the loader.
#pragma once

#include "lib/text_format.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

class Uart;

extern Uart *console;

void set_console(Uart *uart);
Uart *get_console();

// End of every output path: bytes for standard output (1) or standard
// error (2), each line feed sent as carriage return and line feed, after
// whatever formatted output has left pending.
int console_write(int fd, char const *bytes, size_t count);

// Sends the part of a line that formatted output has left pending (lines
// go out whole, when their line feed comes): before the loader stops
// without one, and where a test reads what the console received.
void console_flush();

// Waits for one key; -1 at once when there is no console; pending output
// goes first.
int console_getchar();

// The C library stream whose bytes end in console_write(1, ...); the
// build picks the file that provides it for the target or the host.
FILE *console_stream();

// Sends what that stream holds, at once when it holds nothing (the same
// file provides it).
void console_stream_flush();

// A line written straight into the console's line buffer, piece by piece,
// for the lines printed once per module: no format to read, the digits
// made in place, the same bytes as the printf forms named below. The
// pieces hold no line feed; end() adds it and sends the line. Pieces that
// would take the line past Max bytes are left out.
class Console_line
{
public:
  static constexpr size_t Max = 160;

  Console_line();

  // Inline, so that a literal's copy is a few word stores.
  template <size_t N>
  Console_line &text(char const (&s)[N]) { return text(s, N - 1); }
  Console_line &text(char const *s, size_t n)
  {
    if (!cut && n <= static_cast<size_t>(limit - p)) {
      __builtin_memcpy(p, s, n);
      p += n;
    } else {
      cut = true;
    }
    return *this;
  }
  // As %lx; inline, as the module line has four.
  Console_line &hex(uint64_t v) { return took(cut ? nullptr : format_hex(p, limit, v)); }
  // As %Nlx: at least width characters, spaces before the digits.
  Console_line &hex(uint64_t v, int width);
  // As %lu, or as %0Nd (width N, zero) for a value that fits in an int.
  Console_line &dec(uint64_t v, int width = 0, bool zero = false);
  void end();

private:
  // The end of the piece just written, null for one that did not fit: it
  // is left out, and so is every piece after it.
  Console_line &took(char *at)
  {
    if (at)
      p = at;
    else
      cut = true;
    return *this;
  }

  char *p;
  char *limit;
  bool cut = false;
};

// Formatted output to the console (printf conventions).
int kprintf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
int kvprintf(char const *fmt, va_list args) __attribute__((format(printf, 1, 0)));
