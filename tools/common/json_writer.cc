/*
 * Builds a JSON document in one string, by appending alone. Each key, value and opening bracket
 * first goes through next_value(), which looks at the innermost open container for the comma, line
 * break and indentation due before it. A key sets _after_key, so that the value after it skips
 * this step. Callers must balance begin and end calls and follow each key with one value.
 */
#include "json_writer.h"

#include <stdio.h>

namespace {

// Containers below this depth get a line per member.
constexpr size_t Multi_line_depth = 2;

// Length of the valid UTF-8 sequence at s[i], 0 if there is none.
size_t utf8_length(std::string_view s, size_t i)
{
  uint8_t const c = static_cast<uint8_t>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong two-byte forms; with them left out here, the check below
  // needs no case for n == 2.
  if (c >= 0xc2 && c <= 0xdf) { n = 2; cp = c & 0x1f; }
  else if (c >= 0xe0 && c <= 0xef) { n = 3; cp = c & 0x0f; }
  else if (c >= 0xf0 && c <= 0xf4) { n = 4; cp = c & 0x07; }
  else return 0;
  // The caller has i < s.size(), so the subtraction cannot wrap.
  if (s.size() - i < n)
    return 0;
  for (size_t k = 1; k < n; ++k) {
    uint8_t const t = static_cast<uint8_t>(s[i + k]);
    if ((t & 0xc0) != 0x80)
      return 0;
    cp = (cp << 6) | (t & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff))
      || (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return n;
}

} // namespace

std::string json_string(std::string_view s)
{
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint8_t const c = static_cast<uint8_t>(s[i]);
    size_t const n = utf8_length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s, i, n);
      i += n;
      continue;
    }
    ++i;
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

void Json_writer::next_value()
{
  if (_after_key) {
    _after_key = false;
    return;
  }
  if (_open.empty())
    return;
  Level &l = _open.back();
  if (!l.empty)
    _out += l.one_line ? ", " : ",";
  l.empty = false;
  if (!l.one_line) {
    _out += '\n';
    _out.append(2 * _open.size(), ' ');
  }
}

void Json_writer::begin(char open)
{
  next_value();
  // Depth is counted before the push: the outermost container sees 0 and its children 1, so both
  // are multi-line; the next level sees 2.
  bool const one_line = _open.size() >= Multi_line_depth
                        || (!_open.empty() && _open.back().one_line);
  _out += open;
  _open.push_back({true, one_line});
}

void Json_writer::end(char close)
{
  // _open must not be empty here. The level is popped before indenting, so the bracket lines up
  // with the line that opened it; an empty container closes at once, as {}.
  Level const l = _open.back();
  _open.pop_back();
  if (!l.one_line && !l.empty) {
    _out += '\n';
    _out.append(2 * _open.size(), ' ');
  }
  _out += close;
  if (_open.empty())
    _out += '\n';
}

Json_writer &Json_writer::begin_object()
{
  begin('{');
  return *this;
}

Json_writer &Json_writer::end_object()
{
  end('}');
  return *this;
}

Json_writer &Json_writer::begin_array()
{
  begin('[');
  return *this;
}

Json_writer &Json_writer::end_array()
{
  end(']');
  return *this;
}

Json_writer &Json_writer::key(std::string_view name)
{
  next_value();
  _out += json_string(name);
  _out += ": ";
  _after_key = true;
  return *this;
}

Json_writer &Json_writer::value(std::string_view s)
{
  next_value();
  _out += json_string(s);
  return *this;
}

Json_writer &Json_writer::value(bool b)
{
  next_value();
  _out += b ? "true" : "false";
  return *this;
}

Json_writer &Json_writer::value(uint64_t n)
{
  next_value();
  _out += std::to_string(n);
  return *this;
}

Json_writer &Json_writer::value(int64_t n)
{
  next_value();
  _out += std::to_string(n);
  return *this;
}

Json_writer &Json_writer::null()
{
  next_value();
  _out += "null";
  return *this;
}
