#include "hex_text.h"

#include "lib/text_format.h"

std::string hex_text(uint64_t v)
{
  // The digits and the room the loader's formatter may write past them.
  char buf[2 + 16 + 16] = "0x";
  char const *const end = format_hex(buf + 2, buf + sizeof buf, v);
  return std::string(buf, static_cast<size_t>(end - buf));
}
