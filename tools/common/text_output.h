// Text from a boot image on a terminal: the image's strings are outside
// bytes and may hold anything (JSON has its own writer, json_writer.h).
#pragma once

#include <string>

// Control bytes and backslashes as \xNN, the rest as it is.
std::string printable(std::string const &s);
