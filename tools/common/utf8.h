// UTF-8 as the tools' outputs for programs (JSON, SVG) carry text: what is
// valid passes as it is, each byte of an invalid sequence is replaced.
#pragma once

#include <stddef.h>
#include <string_view>

// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), 0 if none
// starts there: overlong forms, surrogates and values past U+10FFFF are
// not UTF-8.
size_t utf8_length(std::string_view s, size_t i);
