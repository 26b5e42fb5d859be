// The tokens of a "nodes" value, a ':'-separated list of decimal nodes n and
// ranges a-b (an empty bound counts as 0). Reading only: the loader decides
// per node, the image builder checks a value once for all nodes.
#pragma once

#include "lib/bytes.h"

#include <stdint.h>

struct Node_range
{
  Byte_view token;  // the token's bytes as written
  bool valid;       // "n" or "a-b"; lo and hi are meaningful only then
  uint32_t lo, hi;  // inclusive, wrapped like unsigned 32-bit values
  bool wrapped;     // a number of the token did not fit 32 bits
};

class Node_range_reader
{
public:
  explicit Node_range_reader(Byte_view value) : _value(value) {}

  // The next token; false once the last one was returned. A ':' at the end
  // of the value, or a ':' followed by a NUL byte, ends the list.
  bool next(Node_range &r);

private:
  Byte_view _value;
  uint64_t _pos = 0;
  bool _done = false;
};
