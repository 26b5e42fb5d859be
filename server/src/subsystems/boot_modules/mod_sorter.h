// Module indices kept in ascending order of their payload's current start;
// equal starts keep insertion order. Filled once per boot.
#pragma once

#include <stdint.h>

class Mod_sorter
{
public:
  static constexpr unsigned Capacity = 256;

  // Empties the sorter for count modules; ends the boot when they are more
  // than it holds.
  void reset(unsigned count);
  // At most as many times as reset allowed. Modules mostly come in the
  // order of their payloads: such a one goes at the end, inline, without
  // a search or a shift.
  void insert(uint16_t index, uint64_t start)
  {
    if (_end != 0 && _end < Capacity && _start[_end - 1] <= start) {
      _idx[_end] = index;
      _start[_end++] = start;
      return;
    }
    insert_sorted(index, start);
  }

  unsigned count() const { return _end; }
  uint16_t operator[](unsigned k) const { return _idx[k]; }
  // The start that the k-th index was inserted with.
  uint64_t start(unsigned k) const { return _start[k]; }

private:
  // After every index whose start is at or below start.
  void insert_sorted(uint16_t index, uint64_t start);

  // Each index with its start, so that the comparisons read no record.
  uint16_t _idx[Capacity] = {};
  uint64_t _start[Capacity] = {};
  unsigned _end = 0;
};
