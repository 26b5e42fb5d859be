/*
 * Escapes strings byte by byte for a terminal, or sequence by sequence for JSON, where utf8_length
 * decides what is passed through and what is replaced.
 */
#include "text_output.h"

#include <stdint.h>
#include <stdio.h>

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 if there is none.
size_t utf8_length(std::string const &s, size_t i)
{
  // Leads 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only values past
  // U+10FFFF.
  uint8_t const c = static_cast<uint8_t>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) { n = 2; cp = c & 0x1f; }
  else if (c >= 0xe0 && c <= 0xef) { n = 3; cp = c & 0x0f; }
  else if (c >= 0xf0 && c <= 0xf4) { n = 4; cp = c & 0x07; }
  else return 0;
  if (s.size() - i < n)
    return 0;
  for (size_t k = 1; k < n; ++k) {
    uint8_t const t = static_cast<uint8_t>(s[i + k]);
    if ((t & 0xc0) != 0x80)
      return 0;
    // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
    cp = (cp << 6) | (t & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff))
      || (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return n;
}

} // namespace

std::string printable(std::string const &s)
{
  std::string out;
  for (char ch : s) {
    uint8_t const c = static_cast<uint8_t>(ch);
    // Escaping the backslash keeps the result unambiguous: a line feed gives \x0a, a literal
    // backslash \x5c.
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

std::string json_string(std::string const &s)
{
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint8_t const c = static_cast<uint8_t>(s[i]);
    size_t const n = utf8_length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      // Advancing one byte finds the next valid start: e2 82 41 gives two replacements, then "A".
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s, i, n);
      i += n;
      continue;
    }
    ++i;
    // Only ASCII gets here.
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    default:
      if (c < 0x20 || c == 0x7f) {
        char buf[8];
        snprintf(buf, sizeof(buf), "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}
