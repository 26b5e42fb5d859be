#include "json_writer.h"

#include "utf8.h"

#include <stdio.h>

namespace {

// Containers below this depth get a line per member.
constexpr size_t Multi_line_depth = 2;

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
