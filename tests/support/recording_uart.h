// A console back-end for tests: keeps every byte written and hands out
// scripted keys (a key press is always there unless a test says otherwise).
#pragma once

#include "uart/uart.h"

#include <deque>
#include <string>

class Recording_uart : public Uart
{
public:
  bool start(Mmio_register_block const *r) override { regs = r; return true; }
  void shutdown() override {}
  bool change_mode(uint32_t, uint32_t) override { return true; }
  int get_char(bool blocking) override;
  bool char_avail() override { return !keys.empty() || always_key; }
  int write(char const *bytes, size_t count, bool) override
  {
    out.append(bytes, count);
    ++writes;
    return static_cast<int>(count);
  }
  bool enable_rx_irq(bool) override { return false; }

  std::string out;          // bytes as the UART received them
  std::deque<int> keys;     // keys handed out first
  bool always_key = true;   // then, a key press that is always there
  unsigned keys_read = 0;
  unsigned writes = 0;      // calls of write
};

// Installs a Recording_uart as the console for its lifetime.
class Console_capture
{
public:
  Console_capture();
  ~Console_capture();

  // Output with the console's CR before LF taken out again; both first
  // send what the console holds back of an unfinished line.
  std::string text() const;
  std::string const &raw() const;
  void clear()
  {
    raw();
    uart.out.clear();
  }

  Recording_uart uart;

private:
  Uart *previous;
};
