// A register block for driver tests: records every access in order and
// answers reads from a script (per register), falling back to a value.
#pragma once

#include "lib/mmio_register_block.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

class Fake_registers : public Mmio_register_block
{
public:
  struct Access
  {
    char op;       // 'r' or 'w'
    unsigned reg;
    uint32_t value;
    bool operator==(Access const &o) const { return op == o.op && reg == o.reg && value == o.value; }
  };

  uint8_t read8(unsigned reg) const override { return static_cast<uint8_t>(read32(reg)); }
  uint16_t read16(unsigned reg) const override { return static_cast<uint16_t>(read32(reg)); }
  uint32_t read32(unsigned reg) const override;
  void write8(unsigned reg, uint8_t v) const override { write32(reg, v); }
  void write16(unsigned reg, uint16_t v) const override { write32(reg, v); }
  void write32(unsigned reg, uint32_t v) const override;
  uint32_t volatile *direct32(unsigned) const override { return nullptr; }

  // Values handed out by successive reads of a register; once used up,
  // reads return the register's current value.
  mutable std::map<unsigned, std::deque<uint32_t>> scripted;
  mutable std::map<unsigned, uint32_t> value;
  mutable std::vector<Access> log;
  // Called on every write, e.g. to model a device's reaction.
  std::function<void(unsigned reg, uint32_t v)> on_write;

  std::vector<Access> writes() const;
  unsigned reads_of(unsigned reg) const;
};

std::string to_string(Fake_registers::Access const &a);
