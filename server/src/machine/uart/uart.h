// The interface of every console back-end. The slot order is fixed:
// start, destructor, shutdown, change_mode, get_char, char_avail, write,
// enable_rx_irq.
#pragma once

#include <stddef.h>
#include <stdint.h>

class Mmio_register_block;

class Uart
{
public:
  virtual bool start(Mmio_register_block const *regs) = 0;
  virtual ~Uart() = default;
  virtual void shutdown() = 0;
  virtual bool change_mode(uint32_t mode, uint32_t baud) = 0;
  // One character; -1 when not blocking and nothing is there.
  virtual int get_char(bool blocking) = 0;
  virtual bool char_avail() = 0;
  // Returns the number of bytes taken.
  virtual int write(char const *bytes, size_t count, bool blocking) = 0;
  virtual bool enable_rx_irq(bool enable) = 0;

protected:
  Mmio_register_block const *regs = nullptr;
};
