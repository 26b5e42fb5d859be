/*
 * Hands out queued keys before the endless one, and swaps the recording UART in as console,
 * restoring the previous one afterwards.
 */
#include "recording_uart.h"
#include "console.h"

int Recording_uart::get_char(bool blocking)
{
  if (!keys.empty()) {
    int const c = keys.front();
    keys.pop_front();
    ++keys_read;
    return c;
  }
  if (always_key) {
    ++keys_read;
    return '\r';
  }
  (void)blocking;
  // Returned even for a blocking call, so a test without keys does not hang here.
  return -1;
}

Console_capture::Console_capture() : previous(get_console())
{
  set_console(&uart);
}

Console_capture::~Console_capture()
{
  set_console(previous);
}

std::string const &Console_capture::raw() const
{
  console_flush();
  return uart.out;
}

std::string Console_capture::text() const
{
  std::string const &out = raw();
  std::string s;
  // Drops a CR only directly before LF; a lone CR stays.
  for (size_t i = 0; i < out.size(); ++i)
    if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
      s += out[i];
  return s;
}
