#include "uart/uart_pl011.h"
#include "lib/mmio_register_block.h"

#include <utility>

namespace {

// The two registers the transmit path polls and feeds, reached straight
// when the block maps the device and through its accessors otherwise; the
// loop below is the same for both.
struct Direct_io
{
  uint32_t volatile *fr, *dr;
  uint32_t status() const { return *fr; }
  void put(uint32_t v) const { *dr = v; }
};

struct Block_io
{
  Mmio_register_block const *regs;
  uint32_t status() const { return regs->read32(Uart_pl011::FR); }
  void put(uint32_t v) const { regs->write32(Uart_pl011::DR, v); }
};

template <typename Io>
void wait_idle(Io io)
{
  for (unsigned i = 0; i < Uart_pl011::Max_status_reads; ++i)
    if (!(io.status() & Uart_pl011::FR_BUSY))
      return;
}

// Whether a byte may go once the status read said the FIFO is full: a
// blocking write waits for room (a full FIFO that never drains delays the
// byte but does not stop it), a non-blocking one stops. Kept out of the
// loop, which only tests the status.
template <typename Io>
__attribute__((noinline)) bool wait_room(Io io, bool blocking)
{
  if (!blocking)
    return false;
  uint32_t fr = Uart_pl011::FR_TXFF;
  for (unsigned n = 1; (fr & Uart_pl011::FR_TXFF) && n < Uart_pl011::Max_status_reads; ++n)
    fr = io.status();
  return true;
}

// One status read, then the byte; false when a non-blocking write stops.
template <typename Io>
inline bool send(Io io, uint8_t c, bool blocking)
{
  if ((io.status() & Uart_pl011::FR_TXFF) && !wait_room(io, blocking))
    return false;
  io.put(c);
  return true;
}

// Sends p[I...] in turn, spelt out by the fold; the number sent before a
// non-blocking write stopped, or all of them.
template <typename Io, size_t... I>
inline unsigned send_each(Io io, uint8_t const *p, bool blocking, std::index_sequence<I...>)
{
  unsigned sent = 0;
  ((send(io, p[I], blocking) && ++sent) && ...);
  return sent;
}

// Eight bytes per loop turn: the loop's own counting is a good part of a
// byte's cost.
template <typename Io>
inline int transmit(Io io, char const *bytes, size_t count, bool blocking)
{
  auto const *const first = reinterpret_cast<uint8_t const *>(bytes);
  auto const *p = first;
  auto const *const whole = p + (count & ~size_t{7});
  auto const *const end = p + count;
  for (; p != whole; p += 8)
    if (unsigned const sent = send_each(io, p, blocking, std::make_index_sequence<8>{}); sent < 8)
      return static_cast<int>(p + sent - first);
  for (; p != end; ++p)
    if (!send(io, *p, blocking))
      return static_cast<int>(p - first);
  if (blocking)
    wait_idle(io);
  return static_cast<int>(count);
}

// Out of line, so the direct path's loop keeps a small frame.
__attribute__((noinline)) int transmit_through(Mmio_register_block const *regs, char const *bytes,
                                               size_t count, bool blocking)
{
  return transmit(Block_io{regs}, bytes, count, blocking);
}

} // namespace

bool Uart_pl011::start(Mmio_register_block const *r)
{
  regs = r;
  fr_direct = regs->direct32(FR);
  dr_direct = regs->direct32(DR);
  regs->write32(CR, 0x301);
  if (clock)
    set_baud(115200);
  regs->write32(LCR_H, 0x60);
  regs->write32(IMSC, 0);
  wait_idle();
  return true;
}

void Uart_pl011::set_baud(uint32_t baud)
{
  uint32_t const divisor = baud ? (4u * clock) / baud : 0;
  regs->write32(FBRD, divisor & 0x3f);
  regs->write32(IBRD, divisor >> 6);
}

void Uart_pl011::wait_idle() { ::wait_idle(Block_io{regs}); }

void Uart_pl011::shutdown()
{
  regs->write32(IMSC, 0);
  regs->write32(ICR, 0xffff);
  regs->write32(CR, 0);
}

bool Uart_pl011::change_mode(uint32_t, uint32_t baud)
{
  uint32_t const cr = regs->read32(CR);
  regs->write32(CR, 0);
  if (clock)
    set_baud(baud);
  regs->write32(LCR_H, 0x70);
  regs->write32(CR, cr);
  return true;
}

bool Uart_pl011::char_avail()
{
  return !(regs->read32(FR) & FR_RXFE);
}

int Uart_pl011::get_char(bool blocking)
{
  while (!char_avail())
    if (!blocking)
      return -1;
  int const c = static_cast<int>(regs->read32(DR));
  regs->write32(RSR_ECR, 0xff);
  return c;
}

int Uart_pl011::write(char const *bytes, size_t count, bool blocking)
{
  if (fr_direct && dr_direct)
    return transmit(Direct_io{fr_direct, dr_direct}, bytes, count, blocking);
  return transmit_through(regs, bytes, count, blocking);
}

bool Uart_pl011::enable_rx_irq(bool enable)
{
  regs->write32(ICR, 0xffaf);
  regs->write32(RSR_ECR, 0xff);
  uint32_t imsc = regs->read32(IMSC);
  imsc = enable ? (imsc | 0x50) : (imsc & ~0x50u);
  regs->write32(IMSC, imsc);
  return true;
}
