// The console: line-feed translation, descriptors, the silent null console,
// key reads, and the formatted-output path ending in console_write.
#include "console.h"
#include "support/recording_uart.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>

namespace {

TEST(Console, LineFeedGoesOutAsCrLf)
{
  Console_capture cap;
  EXPECT_EQ(console_write(1, "a\nb", 3), 3);
  EXPECT_EQ(console_write(2, "\n", 1), 1);
  EXPECT_EQ(cap.raw(), std::string("a\r\nb\r\n"));
}

// Line feeds at every place in and around an eight-byte step, next to
// bytes that differ from a line feed in one bit.
TEST(Console, LineFeedsAnywhereInALongerTextAreTranslated)
{
  std::string const filler = "\x0b\x8a\x08\x02\x1a\x4a\x0e\xff";
  for (size_t len = 0; len <= 20; ++len)
    for (size_t lf = 0; lf <= len; ++lf) {
      std::string text, expect;
      for (size_t i = 0; i < len; ++i) {
        char const c = (i == lf || i + 1 == lf) ? '\n' : filler[i % 8];
        text += c;
        expect += c == '\n' ? std::string("\r\n") : std::string(1, c);
      }
      Console_capture cap;
      EXPECT_EQ(console_write(1, text.data(), text.size()), static_cast<int>(len));
      EXPECT_EQ(cap.raw(), expect) << len << " " << lf;
    }
}

TEST(Console, OtherDescriptorsFailWithBadFileNumber)
{
  Console_capture cap;
  errno = 0;
  EXPECT_EQ(console_write(3, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(cap.raw(), "");
}

TEST(Console, NullConsoleSwallowsEverything)
{
  Console_capture cap;
  set_console(nullptr);
  EXPECT_EQ(get_console(), nullptr);
  EXPECT_EQ(console_write(1, "abc", 3), 3);
  EXPECT_EQ(console_write(7, "abc", 3), 3);
  EXPECT_EQ(kprintf("%s", "gone"), 4);
  EXPECT_EQ(console_getchar(), -1);
  set_console(&cap.uart);
  EXPECT_EQ(cap.raw(), "");
}

TEST(Console, GetcharPollsUntilAKeyArrives)
{
  Console_capture cap;
  cap.uart.always_key = false;
  cap.uart.keys = {-1, -1, 'k'};
  EXPECT_EQ(console_getchar(), 'k');
  EXPECT_EQ(cap.uart.keys_read, 3u);
}

TEST(Console, FormattedOutputReachesTheConsoleWhole)
{
  Console_capture cap;
  std::string const long_text(10000, 'x');
  kprintf("  RAM: %016llx - %016llx: %lldkB\n", 0x40000000ull, 0x7fffffffull, 1048576ll);
  kprintf("%s\n", long_text.c_str());
  EXPECT_EQ(cap.text(), "  RAM: 0000000040000000 - 000000007fffffff: 1048576kB\n" + long_text + "\n");
}

// A conversion the loader's own formatting leaves to the C library still
// prints, and in its place among the texts around it.
TEST(Console, FormsBeyondTheShortPathGoThroughTheLibrary)
{
  Console_capture cap;
  kprintf("a%s", "b");
  EXPECT_EQ(kprintf("[%5.1f]", 2.5), 7);
  kprintf("%c\n", 'c');
  EXPECT_EQ(cap.text(), "ab[  2.5]c\n");
}

// Texts around the size that still formats on the stack: none is cut, and
// the count returned is the whole text's.
TEST(Console, TextsAtTheShortTextLimitArriveWhole)
{
  for (size_t len : {254u, 255u, 256u, 257u, 511u}) {
    Console_capture cap;
    std::string const body(len - 1, 'y');
    EXPECT_EQ(kprintf("%s%c", body.c_str(), 'z'), static_cast<int>(len)) << len;
    EXPECT_EQ(cap.raw(), body + "z") << len;
  }
}

// Formatted output collects a line and sends it in one write when its
// line feed comes; what is pending goes first wherever something else
// needs the console.
TEST(Console, FormattedLinesGoOutWholeInOneWrite)
{
  Console_capture cap;
  kprintf("  [%9llx]", 0x1000ull);
  kprintf(" %s", "Root");
  EXPECT_EQ(cap.uart.writes, 0u);
  kprintf("\n");
  EXPECT_EQ(cap.uart.out, "  [     1000] Root\r\n");
  EXPECT_EQ(cap.uart.writes, 1u);

  // Several lines in one text, the last one left pending.
  kprintf("one\ntwo\nthr");
  kprintf("ee\n");
  EXPECT_EQ(cap.uart.out, "  [     1000] Root\r\none\r\ntwo\r\nthree\r\n");
}

TEST(Console, PendingOutputGoesFirst)
{
  struct Case
  {
    char const *what;
    void (*then)();
    char const *expect;
  };
  static Uart *other;
  Case const cases[] = {
    {"key read", [] { console_getchar(); }, "wait"},
    {"direct write", [] { console_write(1, "!\n", 2); }, "wait!\r\n"},
    {"no console", [] { set_console(nullptr); kprintf("lost\n"); }, "wait"},
    {"other console", [] { set_console(other); }, "wait"},
  };
  for (Case const &c : cases) {
    Console_capture cap;
    Recording_uart second;
    other = &second;
    kprintf("wait");
    c.then();
    EXPECT_EQ(cap.uart.out, c.expect) << c.what;
    set_console(&cap.uart);
  }
}

// A text that does not fit behind the pending part of a line: that part
// goes out first, then the text, nothing cut or reordered.
TEST(Console, TextBehindAPendingLineArrivesInOrder)
{
  Console_capture cap;
  std::string const a(200, 'a'), b(100, 'b');
  kprintf("%s", a.c_str());
  kprintf("%s\n", b.c_str());
  EXPECT_EQ(cap.uart.out, a + b + "\r\n");
}

// A line built piece by piece gives the bytes kprintf gives for the same
// values, in one write.
TEST(Console, LineOfPiecesMatchesTheFormattedLine)
{
  struct Case
  {
    unsigned index;
    uint64_t source, target, size;
  };
  Case const cases[] = {
    {0, 0x7c30d000, 0x41100000, 1},
    {7, 0x7c30d000, 0x41100000, 114624},
    {126, 0xfffffffffffff000ull, 0x10, 0xffffffffull},
    {9, 0x1, 0x0, 0x10},
  };
  for (Case const &c : cases) {
    Console_capture cap;
    kprintf("  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n", c.index, c.source,
            c.source + c.size - 1, c.target, c.target + c.size - 1, static_cast<long>(c.size));
    std::string const formatted = cap.raw();
    cap.clear();
    cap.uart.writes = 0;
    kprintf("pending ");
    Console_line()
      .text("  moving module ").dec<2>(c.index)
      .text(" { ").hex(c.source).text("-").hex(c.source + c.size - 1)
      .text(" } -> { ").hex(c.target).text("-").hex(c.target + c.size - 1)
      .text(" } [").dec(c.size).text("]")
      .end();
    EXPECT_EQ(cap.raw(), "pending " + formatted) << c.index;
    EXPECT_EQ(cap.uart.writes, 1u) << c.index;
  }
}

// The padded pieces give printf's bytes for their forms.
TEST(Console, PaddedPiecesMatchTheirFormats)
{
  for (uint64_t v : {0ull, 0x5ull, 0x12345678ull, 0x123456789ull, ~0ull}) {
    Console_capture cap;
    kprintf("%08lx|%9lx|%lx\n", static_cast<unsigned long>(v), static_cast<unsigned long>(v),
            static_cast<unsigned long>(v));
    std::string const formatted = cap.raw();
    cap.clear();
    Console_line().hex<8, '0'>(v).text("|").hex<9>(v).text("|").hex(v).end();
    EXPECT_EQ(cap.raw(), formatted) << v;
  }
  for (uint64_t v : {0ull, 7ull, 9ull, 10ull, 42ull, 99ull, 100ull, 126ull, 4096ull, 65535ull, 2147483647ull}) {
    Console_capture cap;
    kprintf("%02d|%lu\n", static_cast<int>(v), static_cast<unsigned long>(v));
    std::string const formatted = cap.raw();
    cap.clear();
    Console_line().dec<2>(v).text("|").dec(v).end();
    EXPECT_EQ(cap.raw(), formatted) << v;
  }
}

// A counted piece takes at most the bytes its type allows, and the line
// still ends; with no console nothing is sent.
TEST(Console, LineOfPiecesCutsACountedPieceToItsMost)
{
  Console_capture cap;
  std::string const long_piece(40, 'x');
  Console_line().text("abc").text<32>(long_piece.data(), long_piece.size()).hex(0x12345).text("z").end();
  EXPECT_EQ(cap.raw(), "abc" + long_piece.substr(0, 32) + "12345z\r\n");
  set_console(nullptr);
  Console_line().text("gone").end();
  set_console(&cap.uart);
  kprintf("kept\n");
  EXPECT_EQ(cap.raw(), "abc" + long_piece.substr(0, 32) + "12345z\r\nkept\r\n");
}

// Lines of a batch stay in the buffer and go out in one write when the
// batch ends, in their order among the formatted texts between them; what
// needs the console meanwhile sends them first; a batch longer than the
// buffer still arrives whole and in order, in fewer writes than lines.
TEST(Console, BatchedLinesGoOutTogetherInOrder)
{
  Console_capture cap;
  {
    Console_batch const outer;
    Console_line().text("one").end();
    kprintf("two %d\n", 2);
    {
      Console_batch const inner;
      Console_line().text("three").end();
    }
    EXPECT_EQ(cap.uart.writes, 1u);  // the formatted line took the one before it along
    Console_line().text("four").end();
    EXPECT_EQ(cap.uart.writes, 1u);
  }
  EXPECT_EQ(cap.uart.writes, 2u);
  EXPECT_EQ(cap.uart.out, "one\r\ntwo 2\r\nthree\r\nfour\r\n");

  cap.clear();
  cap.uart.writes = 0;
  {
    Console_batch const batch;
    Console_line().text("held").end();
    console_write(1, "direct\n", 7);
    EXPECT_EQ(cap.uart.out, "held\r\ndirect\r\n");
    Console_line().text("before key").end();
    console_getchar();
    EXPECT_EQ(cap.uart.out, "held\r\ndirect\r\nbefore key\r\n");
  }

  cap.clear();
  cap.uart.writes = 0;
  std::string expect;
  {
    Console_batch const batch;
    for (unsigned i = 0; i < 40; ++i) {
      Console_line().text("line ").dec(i).text(" of a batch longer than the buffer").end();
      expect += "line " + std::to_string(i) + " of a batch longer than the buffer\r\n";
    }
  }
  EXPECT_EQ(cap.uart.out, expect);
  EXPECT_GT(cap.uart.writes, 1u);
  EXPECT_LT(cap.uart.writes, 10u);
}

} // namespace
