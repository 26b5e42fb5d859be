// JSON as the tools print it for programs (docs/json.md): sizes, addresses
// and counts are JSON numbers, every string is valid UTF-8. Objects and
// arrays at the top two levels take a line per member; deeper ones stay on
// one line, so that one region or one module is one line.
#pragma once

#include <stdint.h>
#include <string>
#include <string_view>
#include <vector>

// A JSON string literal, quotes included. Valid UTF-8 is kept as it is
// ("café" stays "café"); each byte of an invalid sequence becomes U+FFFD;
// control characters, '"' and '\' are escaped.
std::string json_string(std::string_view s);

class Json_writer
{
public:
  Json_writer &begin_object();
  Json_writer &end_object();
  Json_writer &begin_array();
  Json_writer &end_array();

  // The name of the next member of the open object.
  Json_writer &key(std::string_view name);

  Json_writer &value(std::string_view s);
  Json_writer &value(char const *s) { return value(std::string_view(s)); }
  Json_writer &value(std::string const &s) { return value(std::string_view(s)); }
  Json_writer &value(bool b);
  Json_writer &value(uint64_t n);
  Json_writer &value(uint32_t n) { return value(static_cast<uint64_t>(n)); }
  Json_writer &value(int64_t n);
  Json_writer &value(int n) { return value(static_cast<int64_t>(n)); }
  // null, for a value that does not exist (an address nothing was loaded at).
  Json_writer &null();

  // key(name).value(v) in one.
  template <typename T> Json_writer &member(std::string_view name, T const &v)
  {
    return key(name).value(v);
  }

  // The document, with a final line feed once the outermost value is closed.
  std::string const &text() const { return _out; }

private:
  struct Level { bool empty; bool one_line; };

  void begin(char open);
  void end(char close);
  // Separator and indentation before a value (after key(): nothing).
  void next_value();

  std::string _out;
  std::vector<Level> _open;
  bool _after_key = false;
};
