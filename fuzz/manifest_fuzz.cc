// The image builder's manifest parser on arbitrary text.
#include "manifest.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  std::string const text(reinterpret_cast<char const *>(data), size);
  Manifest m;
  std::string error;
  if (parse_manifest("dir/fuzz.manifest", text, m, error))
    for (Manifest_entry const &e : m.entries)
      resolve(m, e.path);
  return 0;
}
