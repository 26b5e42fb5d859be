// Guest RAM on the host: anonymous memory mapped at the very physical
// addresses of the QEMU board, so that the loader's address arithmetic and
// the board's numbers work unchanged. Pages are only backed once touched,
// so a window of gigabytes costs what the boot writes into it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qemu_virt/virt_board.h"

class Guest_ram
{
public:
  static constexpr uint64_t Board_base = Virt_board::Ram_base;

  // What to do when the range cannot be mapped: abort (tests), or leave
  // the window unmapped for the caller to report.
  enum class If_taken { Abort, Report };

  // Maps [base, base + size).
  explicit Guest_ram(uint64_t size = 256ull << 20, uint64_t base = Board_base,
                     If_taken if_taken = If_taken::Abort);
  ~Guest_ram();

  Guest_ram(Guest_ram const &) = delete;
  Guest_ram &operator=(Guest_ram const &) = delete;

  bool mapped() const { return _mapped; }
  uint64_t base() const { return _base; }
  uint64_t size() const { return _size; }
  uint64_t last() const { return _base + _size - 1; }
  uint8_t *ptr(uint64_t addr) const { return reinterpret_cast<uint8_t *>(addr); }

private:
  uint64_t _base;
  uint64_t _size;
  bool _mapped = false;
};

// Address space that the loader takes for RAM but the board has none in:
// reserved without any access, so that a touch faults on the host as it
// takes a data abort on the board, instead of reaching whatever the host
// keeps there. Nothing is reserved where the host has memory of its own,
// or where its address space ends.
class Absent_ram
{
public:
  Absent_ram(uint64_t first, uint64_t last);
  ~Absent_ram();

  Absent_ram(Absent_ram const &) = delete;
  Absent_ram &operator=(Absent_ram const &) = delete;

  bool held() const { return _held; }

private:
  uint64_t _first;
  uint64_t _size = 0;
  bool _held = false;
};
