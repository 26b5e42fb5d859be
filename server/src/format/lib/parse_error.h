// What a parser of outside bytes found wrong and the offset where it
// stopped. Parsers report it as a value; whether that ends the boot, and
// with which message, is decided in one place per subsystem.
#pragma once

#include <stdint.h>

struct Parse_error
{
  // A static text; null when nothing failed.
  char const *what = nullptr;
  uint64_t offset = 0;

  constexpr explicit operator bool() const { return what != nullptr; }
};

// A parsed value or the error that kept the parser from it.
template <typename T>
class [[nodiscard]] Parsed
{
public:
  constexpr Parsed(T v) : _value(v) {}
  constexpr Parsed(Parse_error e) : _error(e) {}

  constexpr bool ok() const { return !_error; }
  constexpr Parse_error error() const { return _error; }
  // The value; only meaningful when ok().
  constexpr T value() const { return _value; }

private:
  T _value{};
  Parse_error _error{};
};
