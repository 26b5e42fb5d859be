// Driver for the Arm PL011 UART, polled, 8N1.
#pragma once

#include "uart/uart.h"

class Uart_pl011 : public Uart
{
public:
  enum : unsigned {
    DR = 0x00, RSR_ECR = 0x04, FR = 0x18, IBRD = 0x24, FBRD = 0x28,
    LCR_H = 0x2c, CR = 0x30, IMSC = 0x38, ICR = 0x44,
  };
  enum : uint32_t {
    FR_BUSY = 1u << 3, FR_RXFE = 1u << 4, FR_TXFF = 1u << 5, FR_TXFE = 1u << 7,
  };
  // Bytes the transmit FIFO takes once it is empty: every PL011 revision
  // holds at least this many.
  static constexpr unsigned Fifo_depth = 16;
  // Status reads a wait spends before it gives up on a wedged UART.
  static constexpr unsigned Max_status_reads = 3000001;

  explicit Uart_pl011(uint32_t clock) : clock(clock) {}

  bool start(Mmio_register_block const *regs) override;
  void shutdown() override;
  bool change_mode(uint32_t mode, uint32_t baud) override;
  int get_char(bool blocking) override;
  bool char_avail() override;
  int write(char const *bytes, size_t count, bool blocking) override;
  bool enable_rx_irq(bool enable) override;

private:
  void set_baud(uint32_t baud);
  void wait_idle();

  uint32_t clock;
  // FR and DR themselves when the register block maps the device (both
  // null otherwise), looked up once by start rather than on every write.
  uint32_t volatile *fr_direct = nullptr;
  uint32_t volatile *dr_direct = nullptr;
};
