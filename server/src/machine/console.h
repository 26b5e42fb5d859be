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

namespace Console_line_buffer {

// The console's line buffer and the bytes of it that wait to go out
// (console.cc says how they are used).
constexpr size_t Line_size = 1024;
extern char line[Line_size + 1];
extern size_t pending;

// Sends what is pending: where a line starts when it would not fit behind.
__attribute__((noinline)) char *start_after_flush();

// Room for at least Max bytes and the CR LF after them at the end of the
// console's line buffer, behind what formatted output has left pending
// (which goes out first when there is less): where the line starts. Inline,
// as a line's first piece: a few instructions where the call cost a dozen.
inline char *start(size_t max)
{
  if (Line_size - pending < max + 1) [[unlikely]]
    return start_after_flush();
  return line + pending;
}
// Sends the line from its start to p, CR LF added at p.
void end(char *p);

} // namespace Console_line_buffer

// While one of these lives, console lines that end stay in the console's
// buffer as long as the next one fits behind them, and go out together
// when the last one ends: for a run of lines with nothing else in between,
// as a list's dump, one write instead of one a line. Anything else that
// needs the console (a key read, a direct write, a change of console)
// sends them first, as it does a pending part of a line.
class Console_batch
{
public:
  Console_batch();
  ~Console_batch();
  Console_batch(Console_batch const &) = delete;
  Console_batch &operator=(Console_batch const &) = delete;
};

// A line written straight into the console's line buffer, piece by piece,
// for the lines printed once per module: no format to read, the digits
// made in place, the same bytes as the printf forms named below. Each piece
// adds at most a number of bytes fixed at compile time, and the line's
// type counts them (Used): end() holds their sum to Max, so no piece needs
// a test of its own and the position stays in a register. The pieces hold
// no line feed; end() adds it and sends the line.
template <size_t Used = 0>
class Console_line
{
public:
  static constexpr size_t Max = 160;

  Console_line()
    requires(Used == 0)
  : _p(Console_line_buffer::start(Max))
  {}

  // A literal: a few word stores. One of 3, 7 or 15 characters is copied
  // with its NUL, a single store where its own length takes two or more
  // (the NUL's byte is counted for it and lies in the line).
  template <size_t N>
  Console_line<Used + N> text(char const (&s)[N]) const
  {
    constexpr bool whole = N == 4 || N == 8 || N == 16;
    __builtin_memcpy(_p, s, whole ? N : N - 1);
    return Console_line<Used + N>(_p + N - 1);
  }
  // At most Most bytes of s (n of them, fewer when n is larger).
  template <size_t Most>
  Console_line<Used + Most> text(char const *s, size_t n) const
  {
    size_t const k = n < Most ? n : Most;
    __builtin_memcpy(_p, s, k);
    return Console_line<Used + Most>(_p + k);
  }
  // The text at s up to its first NUL or stop byte, when it has at most
  // Most bytes; len gets its length, or Most + 1 for a longer text, which
  // the piece leaves out (the caller then prints the line another way).
  template <size_t Most>
  Console_line<Used + Most + 8> text_until(char const *s, char stop, size_t &len) const
  {
    len = put_text_until(_p, s, stop, Most + 1);
    return Console_line<Used + Most + 8>(len <= Most ? _p + len : _p);
  }
  // As %lx. The digits are written as one vector: the 16 bytes counted
  // for it all lie in the line.
  Console_line<Used + 16> hex(uint64_t v) const
  {
    return Console_line<Used + 16>(put_hex(_p, v));
  }
  // As %Nlx (N = Width, at most 16): at least Width characters, spaces
  // before the digits; with Pad '0', as %0Nlx. Written as one vector of
  // 16 bytes, all counted for it.
  template <int Width, char Pad = ' '>
  Console_line<Used + 16> hex(uint64_t v) const
  {
    return Console_line<Used + 16>(put_hex_field<Width, Pad>(_p, v));
  }
  // As %lu.
  Console_line<Used + 20> dec(uint64_t v) const
  {
    return Console_line<Used + 20>(put_decimal(_p, v));
  }
  // As %0Nd (N = Width) for a value that fits in an int.
  template <int Width>
  Console_line<Used + (Width > 20 ? Width : 20)> dec(uint64_t v) const
  {
    return Console_line<Used + (Width > 20 ? Width : 20)>(put_decimal_field<Width>(_p, v));
  }
  void end() const
  {
    static_assert(Used <= Max, "the line's pieces may take more than Max bytes");
    Console_line_buffer::end(_p);
  }

private:
  template <size_t>
  friend class Console_line;

  explicit Console_line(char *p) : _p(p) {}

  char *_p;
};

// Formatted output to the console (printf conventions).
int kprintf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
int kvprintf(char const *fmt, va_list args) __attribute__((format(printf, 1, 0)));
