// The last component of a path, as the manifest names its entries and the
// image's attributes name its output and manifest.
#pragma once

#include <string>

inline std::string base_name(std::string const &p)
{
  size_t const s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}
