// The image builder's manifest parser on arbitrary text.
#include "manifest.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  // The explicit length keeps embedded NULs and needs no terminator.
  std::string const text(reinterpret_cast<char const *>(data), size);
  Manifest m;
  std::vector<std::string> warnings;
  std::string error;
  // A refused text is a normal outcome; only accepted manifests have their paths resolved.
  if (parse_manifest("dir/fuzz.manifest", text, m, warnings, error))
    for (Manifest_entry const &e : m.entries)
      resolve(m, e.path);
  return 0;
}
