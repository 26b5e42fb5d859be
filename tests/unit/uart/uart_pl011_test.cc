// The PL011 driver against a fake register block that models FR and DR.
#include "support/fake_registers.h"
#include "uart/uart_pl011.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

using A = Fake_registers::Access;
using P = Uart_pl011;

struct Pl011 : ::testing::Test
{
  Fake_registers regs;
  Uart_pl011 uart{23990400};

  // The bytes stored in DR, in order.
  std::string sent() const
  {
    std::string s;
    for (A const &a : regs.writes())
      if (a.reg == P::DR)
        s += static_cast<char>(a.value);
    return s;
  }
};

TEST_F(Pl011, StartEnablesSetsBaudAndLineAndMasksInterrupts)
{
  EXPECT_TRUE(uart.start(&regs));
  std::vector<A> const expect = {
    {'w', P::CR, 0x301}, {'w', P::FBRD, 1}, {'w', P::IBRD, 13},
    {'w', P::LCR_H, 0x60}, {'w', P::IMSC, 0}, {'r', P::FR, 0},
  };
  EXPECT_EQ(regs.log, expect);
}

TEST_F(Pl011, StartWithoutClockLeavesTheBaudRateAlone)
{
  Uart_pl011 no_clock{0};
  no_clock.start(&regs);
  for (A const &a : regs.log)
    EXPECT_TRUE(a.reg != P::IBRD && a.reg != P::FBRD) << to_string(a);
}

TEST_F(Pl011, ChangeModeRestoresControl)
{
  uart.start(&regs);
  regs.log.clear();
  EXPECT_TRUE(uart.change_mode(0, 9600));
  uint32_t const div = 4u * 23990400 / 9600;
  std::vector<A> const expect = {
    {'r', P::CR, 0x301}, {'w', P::CR, 0}, {'w', P::FBRD, div & 0x3f}, {'w', P::IBRD, div >> 6},
    {'w', P::LCR_H, 0x70}, {'w', P::CR, 0x301},
  };
  EXPECT_EQ(regs.log, expect);
}

TEST_F(Pl011, BaudZeroGivesDivisorZero)
{
  uart.start(&regs);
  regs.log.clear();
  uart.change_mode(0, 0);
  EXPECT_EQ(regs.value[P::IBRD], 0u);
  EXPECT_EQ(regs.value[P::FBRD], 0u);
}

TEST_F(Pl011, BlockingWriteWaitsForRoomAndIdle)
{
  uart.start(&regs);
  regs.log.clear();
  regs.scripted[P::FR] = {P::FR_TXFF, P::FR_TXFF, 0, 0, P::FR_BUSY, 0};
  EXPECT_EQ(uart.write("ab", 2, true), 2);
  EXPECT_EQ(sent(), "ab");
  EXPECT_EQ(regs.reads_of(P::FR), 6u);
}

TEST_F(Pl011, WedgedUartCostsBoundedReadsButOutputGoesOn)
{
  uart.start(&regs);
  regs.log.clear();
  regs.value[P::FR] = P::FR_TXFF | P::FR_BUSY;
  EXPECT_EQ(uart.write("x", 1, true), 1);
  EXPECT_EQ(sent(), "x");
  EXPECT_EQ(regs.reads_of(P::FR), 2 * P::Max_status_reads);
}

TEST_F(Pl011, NonBlockingWriteStopsAtAFullFifo)
{
  uart.start(&regs);
  regs.log.clear();
  regs.scripted[P::FR] = {0, 0, P::FR_TXFF};
  EXPECT_EQ(uart.write("abcd", 4, false), 2);
  EXPECT_EQ(sent(), "ab");
  regs.log.clear();
  regs.value[P::FR] = P::FR_TXFF;
  EXPECT_EQ(uart.write("z", 1, false), 0);
  EXPECT_EQ(sent(), "");
}

// The FIFO filling up at each place: before the first byte, inside and
// after a pair of bytes, before the last of an odd count.
TEST_F(Pl011, NonBlockingWriteReturnsWhatWentOutWhereverTheFifoFills)
{
  struct Case
  {
    char const *text;
    unsigned full_at;  // status reads that find room before one finds it full
    int taken;
  };
  for (Case const c : {Case{"abcde", 0, 0}, Case{"abcde", 1, 1}, Case{"abcde", 2, 2},
                       Case{"abcde", 3, 3}, Case{"abcde", 4, 4}, Case{"abc", 2, 2}}) {
    Fake_registers fresh;
    Uart_pl011 u{0};
    u.start(&fresh);
    fresh.log.clear();
    fresh.scripted[P::FR] = std::deque<uint32_t>(c.full_at, 0);
    fresh.value[P::FR] = P::FR_TXFF;
    EXPECT_EQ(u.write(c.text, strlen(c.text), false), c.taken) << c.text << " " << c.full_at;
    EXPECT_EQ(fresh.reads_of(P::FR), c.full_at + 1) << c.text << " " << c.full_at;
    std::string out;
    for (A const &a : fresh.writes())
      if (a.reg == P::DR)
        out += static_cast<char>(a.value);
    EXPECT_EQ(out, std::string(c.text, static_cast<size_t>(c.taken))) << c.text << " " << c.full_at;
  }
}

// A status read that finds the FIFO empty lets the FIFO's depth of bytes
// go at once, and no more: then the next read decides.
TEST_F(Pl011, AnEmptyFifoTakesItsDepthAfterOneRead)
{
  std::string const text = "0123456789abcdefghijklmnopqrstuvwxyz!";  // 37 bytes
  struct Case
  {
    std::deque<uint32_t> fr;  // the status reads in turn, TXFE after them
    bool blocking;
    int taken;
    unsigned reads;
  };
  Case const cases[] = {
    {{}, true, 37, 4},                                         // 16 + 16 + 5, then idle
    {{P::FR_TXFE, P::FR_TXFF}, false, 16, 2},                  // full after the first 16
    {{P::FR_TXFE, 0, 0, P::FR_TXFF}, false, 18, 4},            // not empty: a byte a read
    {{P::FR_TXFE, P::FR_TXFF, P::FR_TXFF}, true, 37, 7},       // waits for room, then goes on
  };
  for (Case const &c : cases) {
    Fake_registers fresh;
    Uart_pl011 u{0};
    u.start(&fresh);
    fresh.log.clear();
    fresh.scripted[P::FR] = c.fr;
    fresh.value[P::FR] = P::FR_TXFE;
    EXPECT_EQ(u.write(text.data(), text.size(), c.blocking), c.taken) << c.taken;
    EXPECT_EQ(fresh.reads_of(P::FR), c.reads) << c.taken;
    std::string out;
    for (A const &a : fresh.writes())
      if (a.reg == P::DR)
        out += static_cast<char>(a.value);
    EXPECT_EQ(out, text.substr(0, static_cast<size_t>(c.taken))) << c.taken;
  }
}

TEST_F(Pl011, EmptyWriteTouchesNothingButWaitsForIdleWhenBlocking)
{
  uart.start(&regs);
  regs.log.clear();
  EXPECT_EQ(uart.write("", 0, false), 0);
  EXPECT_TRUE(regs.log.empty());
  EXPECT_EQ(uart.write("", 0, true), 0);
  EXPECT_EQ(regs.log, (std::vector<A>{{'r', P::FR, 0}}));
}

TEST_F(Pl011, GetCharReadsDataAndClearsErrors)
{
  uart.start(&regs);
  regs.log.clear();
  regs.value[P::FR] = P::FR_RXFE;
  EXPECT_EQ(uart.get_char(false), -1);
  EXPECT_EQ(regs.reads_of(P::DR), 0u);

  regs.scripted[P::FR] = {P::FR_RXFE, 0};
  regs.value[P::DR] = 0x441;  // 'A' with a framing error flag above it
  EXPECT_EQ(uart.get_char(true), 0x441);
  EXPECT_EQ(regs.log.back(), (A{'w', P::RSR_ECR, 0xff}));
}

TEST_F(Pl011, ReceiveInterruptsAreSwitchedByReadModifyWrite)
{
  uart.start(&regs);
  regs.value[P::IMSC] = 0x3;
  regs.log.clear();
  EXPECT_TRUE(uart.enable_rx_irq(true));
  std::vector<A> const expect = {
    {'w', P::ICR, 0xffaf}, {'w', P::RSR_ECR, 0xff}, {'r', P::IMSC, 0x3}, {'w', P::IMSC, 0x53},
  };
  EXPECT_EQ(regs.log, expect);
  uart.enable_rx_irq(false);
  EXPECT_EQ(regs.value[P::IMSC], 0x3u);
}

TEST_F(Pl011, ShutdownMasksClearsAndDisables)
{
  uart.start(&regs);
  regs.log.clear();
  uart.shutdown();
  EXPECT_EQ(regs.log, (std::vector<A>{{'w', P::IMSC, 0}, {'w', P::ICR, 0xffff}, {'w', P::CR, 0}}));
}

// A block over plain memory, as the board's is over the device: the
// transmit loop goes to the registers without the accessors, with the same
// rules for a full FIFO.
TEST(Pl011Mapped, WritesGoStraightToTheDataRegister)
{
  uint32_t mem[0x48 / 4] = {};
  Mmio_register_block const block(reinterpret_cast<uint64_t>(mem), 0);
  ASSERT_EQ(block.direct32(P::FR), &mem[P::FR / 4]);
  Uart_pl011 uart{0};
  uart.start(&block);
  EXPECT_EQ(uart.write("abc", 3, true), 3);
  EXPECT_EQ(mem[P::DR / 4], uint32_t('c'));
  mem[P::FR / 4] = P::FR_TXFF;
  EXPECT_EQ(uart.write("z", 1, false), 0);
  EXPECT_EQ(mem[P::DR / 4], uint32_t('c'));
  // A FIFO that never drains: the byte goes out after the bounded wait.
  EXPECT_EQ(uart.write("z", 1, true), 1);
  EXPECT_EQ(mem[P::DR / 4], uint32_t('z'));
}

TEST(Register_block, ShiftSpacesRegisters)
{
  Mmio_register_block const block(0x09000000, 2);
  EXPECT_EQ(block.addr(0x18), 0x09000060u);
}

} // namespace
