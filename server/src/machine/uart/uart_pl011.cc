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

// The status reads after the first that found the UART busy; returns
// count, so that the write's end can tail-call it.
template <typename Io>
__attribute__((noinline)) int wait_busy(Io io, int count)
{
  for (unsigned i = 1; i < Uart_pl011::Max_status_reads; ++i)
    if (!(io.status() & Uart_pl011::FR_BUSY))
      break;
  return count;
}

// The end of a write of count bytes: a blocking one waits until the UART
// is idle, one status read when it is idle already, as it mostly is.
template <typename Io>
inline int sent(Io io, int count, bool blocking)
{
  if (blocking && (io.status() & Uart_pl011::FR_BUSY))
    return wait_busy(io, count);
  return count;
}

// Sends p[I...] in turn, spelt out by the fold, without a status read:
// for a FIFO known to have room for all of them.
template <typename Io, size_t... I>
inline void put_each(Io io, uint8_t const *p, std::index_sequence<I...>)
{
  (io.put(p[I]), ...);
}

// The n < 2 * K bytes at p, a piece of each size in n's binary digits
// from K down.
template <size_t K, typename Io>
inline void put_pieces(Io io, uint8_t const *p, size_t n)
{
  if (n & K) {
    put_each(io, p, std::make_index_sequence<K>{});
    p += K;
  }
  if constexpr (K > 1)
    put_pieces<K / 2>(io, p, n);
}

// Whether a byte may go once a status read found the FIFO full: a
// blocking write waits for room (a full FIFO that never drains delays the
// byte but does not stop it), a non-blocking one stops.
template <typename Io>
inline bool wait_room(Io io, bool blocking)
{
  if (!blocking)
    return false;
  uint32_t fr = Uart_pl011::FR_TXFF;
  for (unsigned n = 1; (fr & Uart_pl011::FR_TXFF) && n < Uart_pl011::Max_status_reads; ++n)
    fr = io.status();
  return true;
}

template <typename Io>
int transmit_full(Io io, uint8_t const *first, uint8_t const *p, uint8_t const *end,
                  bool blocking);

// A status read that finds the FIFO empty lets a whole FIFO's worth of
// bytes go without another: a status read for every byte was a good part
// of its cost. A FIFO that is not empty takes a byte for each read that
// finds it not full. With Waited false, the first read that finds it full
// hands the rest to transmit_full, out of line and by a tail call, so the
// loop that never meets a full FIFO, as under QEMU, needs no frame.
template <typename Io, bool Waited>
inline int transmit(Io io, uint8_t const *first, uint8_t const *p, uint8_t const *end,
                    bool blocking)
{
  constexpr size_t Depth = Uart_pl011::Fifo_depth;
  while (p != end) {
    uint32_t fr = io.status();
    // Whole FIFOs while the reads find it empty; the last piece (up to a
    // FIFO's worth) ends the write.
    while (fr & Uart_pl011::FR_TXFE) {
      size_t const left = static_cast<size_t>(end - p);
      if (left <= Depth) {
        put_pieces<Depth>(io, p, left);
        return sent(io, static_cast<int>(end - first), blocking);
      }
      put_each(io, p, std::make_index_sequence<Depth>{});
      p += Depth;
      fr = io.status();
    }
    if (fr & Uart_pl011::FR_TXFF) {
      if constexpr (!Waited)
        return transmit_full(io, first, p, end, blocking);
      else if (!wait_room(io, blocking))
        return static_cast<int>(p - first);
    }
    io.put(*p++);
  }
  return sent(io, static_cast<int>(end - first), blocking);
}

// The status read before p found the FIFO full.
template <typename Io>
__attribute__((noinline)) int transmit_full(Io io, uint8_t const *first, uint8_t const *p,
                                            uint8_t const *end, bool blocking)
{
  if (!wait_room(io, blocking))
    return static_cast<int>(p - first);
  io.put(*p++);
  return transmit<Io, true>(io, first, p, end, blocking);
}

template <typename Io>
inline int transmit(Io io, char const *bytes, size_t count, bool blocking)
{
  auto const *const first = reinterpret_cast<uint8_t const *>(bytes);
  return transmit<Io, false>(io, first, first, first + count, blocking);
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
  // Both or neither: write tests one.
  if (!fr_direct || !dr_direct)
    fr_direct = dr_direct = nullptr;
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

void Uart_pl011::wait_idle() { sent(Block_io{regs}, 0, true); }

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
  if (fr_direct)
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
