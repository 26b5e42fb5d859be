// A device-tree blob read from a file into 8-byte aligned memory, as libfdt
// wants it; tests patch bytes in place to build broken trees.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

class Dt_blob
{
public:
  // Aborts the test run when the file cannot be read.
  explicit Dt_blob(std::string const &path);

  void *data() { return _words.data(); }
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(_words.data()); }
  uint64_t addr() { return reinterpret_cast<uint64_t>(_words.data()); }
  size_t size() const { return _size; }

private:
  std::vector<uint64_t> _words;
  size_t _size = 0;
};
