// The firmware's text console as a Uart: the loader's console from the EFI
// set-up until a board installs its own.
#pragma once

#include "uart/uart.h"

class Efi_console : public Uart
{
public:
  bool start(Mmio_register_block const *) override { return true; }
  void shutdown() override {}
  bool change_mode(uint32_t, uint32_t) override { return true; }
  int get_char(bool blocking) override;
  bool char_avail() override;
  int write(char const *bytes, size_t count, bool blocking) override;
  bool enable_rx_irq(bool) override { return false; }

private:
  uint16_t pending = 0;
};

extern Efi_console efi_console;
