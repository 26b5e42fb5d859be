// Guest RAM for host tests: anonymous memory mapped at the very physical
// addresses of the QEMU board, so that the loader's address arithmetic and
// the board's numbers work unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

class Guest_ram
{
public:
  static constexpr uint64_t Board_base = 0x40000000;

  // Maps [base, base + size); aborts the test run if the range is taken.
  explicit Guest_ram(uint64_t size = 256ull << 20, uint64_t base = Board_base);
  ~Guest_ram();

  Guest_ram(Guest_ram const &) = delete;
  Guest_ram &operator=(Guest_ram const &) = delete;

  uint64_t base() const { return _base; }
  uint64_t size() const { return _size; }
  uint64_t last() const { return _base + _size - 1; }
  uint8_t *ptr(uint64_t addr) const { return reinterpret_cast<uint8_t *>(addr); }

private:
  uint64_t _base;
  uint64_t _size;
};
