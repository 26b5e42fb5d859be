#include "text_output.h"

#include <stdint.h>
#include <stdio.h>

std::string printable(std::string const &s)
{
  std::string out;
  for (char ch : s) {
    uint8_t const c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}
