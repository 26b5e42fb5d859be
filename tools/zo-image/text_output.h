// Text from a boot image on a terminal or in JSON: the image's strings are
// outside bytes and may hold anything.
#pragma once

#include <string>

// Control bytes and backslashes as \xNN, the rest as it is.
std::string printable(std::string const &s);

// A JSON string literal, quotes included. Valid UTF-8 passes through;
// every byte of an invalid sequence becomes U+FFFD.
std::string json_string(std::string const &s);
