// A window of memory-mapped device registers: register r lies at
// base + (r << shift). Accesses are virtual so that host tests can put a
// recording fake in place of the device.
#pragma once

#include <stdint.h>

class Mmio_register_block
{
public:
  constexpr Mmio_register_block(uint64_t base = 0, uint8_t shift = 0) : base(base), shift(shift) {}
  virtual ~Mmio_register_block() = default;

  uint64_t addr(unsigned reg) const { return base + (uint64_t(reg) << shift); }

  virtual uint8_t read8(unsigned reg) const
  { return *reinterpret_cast<uint8_t volatile *>(addr(reg)); }
  virtual uint16_t read16(unsigned reg) const
  { return *reinterpret_cast<uint16_t volatile *>(addr(reg)); }
  virtual uint32_t read32(unsigned reg) const
  { return *reinterpret_cast<uint32_t volatile *>(addr(reg)); }

  virtual void write8(unsigned reg, uint8_t v) const
  { *reinterpret_cast<uint8_t volatile *>(addr(reg)) = v; }
  virtual void write16(unsigned reg, uint16_t v) const
  { *reinterpret_cast<uint16_t volatile *>(addr(reg)) = v; }
  virtual void write32(unsigned reg, uint32_t v) const
  { *reinterpret_cast<uint32_t volatile *>(addr(reg)) = v; }
  virtual void write64(unsigned reg, uint64_t v) const
  { *reinterpret_cast<uint64_t volatile *>(addr(reg)) = v; }

  // The 32-bit register itself, for a driver loop that touches a register
  // once per byte and would spend most of its time in the accessors.
  // Null from a block that stands in for the device: a block that
  // overrides the accessors overrides this too, so the driver goes through
  // them.
  virtual uint32_t volatile *direct32(unsigned reg) const
  { return reinterpret_cast<uint32_t volatile *>(addr(reg)); }

  uint64_t base;
  uint8_t shift;
};
