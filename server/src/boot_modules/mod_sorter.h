// Module indices kept in ascending order of their payload's current start;
// equal starts keep insertion order. Filled once per boot.
#pragma once

#include <stdint.h>

class Mod_sorter
{
public:
  static constexpr unsigned Capacity = 256;
  typedef uint64_t (*Start_of)(void const *context, uint16_t index);

  // Empties the sorter for count modules; ends the boot when they are more
  // than it holds.
  void reset(unsigned count);
  // At most as many times as reset allowed.
  void insert(uint16_t index, uint64_t start, Start_of start_of, void const *context);

  unsigned count() const { return _end; }
  uint16_t operator[](unsigned k) const { return _idx[k]; }

private:
  uint16_t _idx[Capacity] = {};
  unsigned _end = 0;
};
