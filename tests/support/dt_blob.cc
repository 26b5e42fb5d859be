/*
 * Reads a whole file into 64-bit words, which gives its bytes their alignment, and aborts on an
 * empty one too.
 */
#include "dt_blob.h"

#include <fstream>
#include <iterator>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

Dt_blob::Dt_blob(std::string const &path)
{
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    fprintf(stderr, "cannot read device tree %s\n", path.c_str());
    abort();
  }
  if (bytes.empty()) {
    fprintf(stderr, "empty or missing device tree %s\n", path.c_str());
    abort();
  }
  _size = bytes.size();
  // Rounds up: 13 bytes take 2 words, the last 3 bytes staying zero.
  _words.assign((_size + 7) / 8, 0);
  memcpy(_words.data(), bytes.data(), _size);
}
