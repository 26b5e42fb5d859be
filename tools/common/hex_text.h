// A number as the tools print addresses and offsets: "0x" and its
// hexadecimal digits, lower case, no leading zeros.
#pragma once

#include <stdint.h>
#include <string>

std::string hex_text(uint64_t v);
