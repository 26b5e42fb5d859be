// format_text against the C library's snprintf: the same bytes and length
// for every form it takes, -1 for what it leaves to the library and for a
// text that does not fit.
#include "lib/text_format.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

int ours(char *buf, size_t size, char const *fmt, ...) __attribute__((format(printf, 3, 4)));
int ours(char *buf, size_t size, char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int const n = format_text(buf, size, fmt, args);
  va_end(args);
  return n;
}

// One case: both formatters on the same arguments, compared byte for byte.
#define SAME(...)                                                        \
  do {                                                                   \
    char mine[256], libc[256];                                           \
    int const n = ours(mine, sizeof(mine), __VA_ARGS__);                 \
    int const m = snprintf(libc, sizeof(libc), __VA_ARGS__);             \
    EXPECT_EQ(n, m) << #__VA_ARGS__;                                     \
    if (n == m && n >= 0) {                                              \
      EXPECT_EQ(std::string(mine, n), std::string(libc, m)) << #__VA_ARGS__; \
    }                                                                    \
  } while (0)

TEST(TextFormat, LoaderMessagesMatchTheLibrary)
{
  SAME("  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n", 7, 0x7c30d000ul, 0x7c328fbful,
       0x41100000ul, 0x4111bfbful, 114624l);
  SAME("  RAM: %016llx - %016llx: %lldkB\n", 0x40000000ull, 0x7fffffffull, 1048576ll);
  SAME("  [%9llx, %9llx] {%9llx} %s ", 0x40000000ull, 0x4000ffffffull, 0x10000ull, "Root  ");
  SAME("  Dropping '%s' region due to %lld MB size limit\n", "RAM", 64ll);
  SAME("%s:%d: %s: Assertion `%s' failed.\n", "file.cc", 42, "fn", "x > 0");
  SAME("%.*s|%.*s|%.*s", 3, "abcdef", 0, "abc", -1, "xyz");
  SAME("Module %hu '%s' empty|%c|%u|%x|%08lx|%016lx|%16lx", static_cast<unsigned short>(65535),
       "m", 'q', 4000000000u, 0xabcu, 0x1234ul, ~0ul, 0xfful);
  SAME("  Starting kernel %s at %08lx\n%p", "k.elf", 0x40200000ul, reinterpret_cast<void *>(0x40));
}

TEST(TextFormat, FieldsFlagsAndLengthsMatchTheLibrary)
{
  // Signed values at their limits and cut to their lengths.
  SAME("%d|%d|%lld|%lld|%i", INT_MIN, INT_MAX, static_cast<long long>(INT64_MIN),
       static_cast<long long>(INT64_MAX), -1);
  SAME("%hhd|%hd|%hhu|%hu|%hhx", 300, 70000, 300, 70000, 0x1ff);
  SAME("%llu|%lu|%zu|%jd|%td|%llx|%lX", ~0ull, ~0ul, static_cast<size_t>(9), static_cast<intmax_t>(-3),
       static_cast<ptrdiff_t>(-4), ~0ull, 0xabcdeful);
  // Flags, widths and precisions, alone and together, with the flags
  // that others override.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  SAME("%-5d|%05d|%+d|% d|%+ d|%-05d|%5.3d|%-6.3d|%.3d|%05.2d", -42, -42, 5, 5, 5, -42, -7, 7, 7, 3);
#pragma GCC diagnostic pop
  SAME("%.0d|%5.0d|%.0x|%#.0x|%+.0d|%.0u|%#.0o", 0, 0, 0u, 0u, 0, 0u, 0u);
  SAME("%#x|%#x|%#X|%#08x|%-#8x|%#5x|%#.4x", 0u, 255u, 255u, 255u, 255u, 0u, 10u);
  SAME("%o|%#o|%#o|%#.5o|%#3o|%04o", 8u, 8u, 0u, 8u, 1u, 9u);
  SAME("%x|%X|%10.4x|%-10X|%010x", 0xdeadu, 0xbeefu, 0xau, 0xcafeu, 0x1u);
  SAME("%*d|%-*d|%*d|%.*d|%.*d|%*.*d", 5, 1, 5, 1, -5, 1, 3, 7, -1, 7, 6, 4, 42);
  SAME("%5s|%-5s|%.2s|%7.3s|%-7.3s|%s|%3s", "ab", "ab", "abc", "abcdef", "abcdef", "", "abcdef");
  SAME("%5c|%-3c|%c%c", 'a', 'b', 'x', 'y');
  SAME("%%|100%%|%d%%", 5);
  SAME("%p|%-12p|%20p", reinterpret_cast<void *>(0x1234), reinterpret_cast<void *>(0xabc),
       reinterpret_cast<void *>(~0ul));
  SAME("no conversions at all");
  SAME("%s", "");
}

// Hexadecimal digits are made a word at a time, writing past the last
// digit: every digit count and digit value, in buffers that end anywhere
// from just after the text to a word beyond it, sized exactly on the heap
// so that a write past the end is caught.
TEST(TextFormat, HexOfEveryLengthNearTheBufferEnd)
{
  uint64_t const values[] = {0x0123456789abcdefull, 0xfedcba9876543210ull, ~0ull, 0xa0b0c0d0e0f0900ull,
                             1ull << 63, 0x8000000100000000ull};
  char const *const forms[] = {"%lx", "<%lx>", "%8lx", "%016lx", "%2lx|%x"};
  for (uint64_t base : values)
    for (unsigned digits = 1; digits <= 16; ++digits)
      for (char const *form : forms) {
        uint64_t const v = digits == 16 ? base : base >> (64 - 4 * digits);
        char libc[64];
        int const len = snprintf(libc, sizeof(libc), form, v, static_cast<unsigned>(v));
        for (size_t size = 1; size <= static_cast<size_t>(len) + 18; ++size) {
          std::vector<char> buf(size);
          int const n = ours(buf.data(), size, form, v, static_cast<unsigned>(v));
          if (size <= static_cast<size_t>(len)) {
            EXPECT_EQ(n, -1) << form << " " << v << " " << size;
          } else {
            ASSERT_EQ(n, len) << form << " " << v << " " << size;
            EXPECT_EQ(std::string(buf.data()), std::string(libc)) << form << " " << size;
          }
        }
      }
}

// Decimal digits are counted from the bit length and made two at a time:
// the values on each side of every power of ten, and both ends of the
// range, as the library prints them, padded and not.
TEST(TextFormat, DecimalAtEveryDigitCount)
{
  std::vector<uint64_t> values = {0, 1, 9, ~0ull, ~0ull - 1, 1ull << 63, (1ull << 63) - 1};
  for (uint64_t p = 10; p <= 10000000000000000000ull; p *= 10) {
    values.insert(values.end(), {p - 1, p, p + 1});
    if (p > ~0ull / 10)
      break;
  }
  for (uint64_t v : values) {
    SAME("%lu|%22lu|%-21lu|%025lu|%.0lu|%.3lu", v, v, v, v, v, v);
    SAME("%d|%05d|%u", static_cast<int>(v), static_cast<int>(v), static_cast<unsigned>(v));
    char mine[32], libc[32];
    char *const end = format_number(mine, mine + sizeof(mine), v, false, false, 0, false);
    ASSERT_NE(end, nullptr) << v;
    int const m = snprintf(libc, sizeof(libc), "%lu", v);
    EXPECT_EQ(std::string(mine, end), std::string(libc, m)) << v;
  }
}

// A readable page with one after it that the process may not read: a
// text placed to end at its last bytes shows any read past them.
class Guarded_page
{
public:
  Guarded_page()
  : size(sysconf(_SC_PAGESIZE)),
    map(static_cast<char *>(
      mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
  {
    if (map == MAP_FAILED) {
      map = nullptr;
    } else if (mprotect(map + size, size, PROT_NONE) != 0) {
      munmap(map, 2 * size);
      map = nullptr;
    }
  }
  ~Guarded_page()
  {
    if (map)
      munmap(map, 2 * size);
  }
  // Where the readable page ends, or null when the pages could not be set up.
  char *end() const { return map ? map + size : nullptr; }

private:
  long size;
  char *map;
};

// Literal runs are read from the format eight bytes at a time, never from
// the page after the one they are in: formats that end at every place
// before a page the process may not read.
TEST(TextFormat, FormatsEndingBeforeAnUnreadablePage)
{
  Guarded_page const guarded;
  char *const page_end = guarded.end();
  ASSERT_NE(page_end, nullptr);
  for (char const *text : {"%d", "literal run of some length", "ab%xcdefghij%s", "x"}) {
    size_t const len = strlen(text) + 1;
    for (size_t slack = 0; slack < 9; ++slack) {
      char *const fmt = page_end - len - slack;
      memcpy(fmt, text, len);
      char mine[64], libc[64];
      int const n = ours(mine, sizeof(mine), fmt, 42, "s");
      ASSERT_EQ(n, snprintf(libc, sizeof(libc), fmt, 42, "s")) << text << " " << slack;
      EXPECT_EQ(std::string(mine, n), std::string(libc, n)) << text << " " << slack;
    }
  }
}

// The board's library prints a null pointer as %#lx does; the host's does not.
TEST(TextFormat, NullPointerPrintsAsZero)
{
  char buf[32];
  EXPECT_EQ(ours(buf, sizeof(buf), "[%p|%5p]", nullptr, nullptr), 9);
  EXPECT_STREQ(buf, "[0|    0]");
}

TEST(TextFormat, FormsLeftToTheLibraryAreRefused)
{
  char buf[64];
  char const *const refused[] = {
    "%f", "%5.1e", "%g", "%a", "%n", "%Lf", "%qd", "%5%", "%-%", "%05s", "%.3c", "%ls",
    "%lc", "%hs", "%y", "abc%", "%123456d", "%.123456d", "%C", "%S",
  };
  for (char const *fmt : refused) {
    va_list none{};
    // Refused formats stop at the conversion, before taking an argument.
    EXPECT_EQ(format_text(buf, sizeof(buf), fmt, none), -1) << fmt;
  }
}

TEST(TextFormat, TextThatDoesNotFitIsRefused)
{
  char buf[16];
  // size - 1 characters fit with the NUL; one more does not, whether the
  // last one comes from a literal, a field's padding or its digits.
  struct Case
  {
    size_t size;
    int expect;
  };
  for (Case c : {Case{8, 7}, Case{7, -1}, Case{1, -1}, Case{0, -1}})
    EXPECT_EQ(ours(buf, c.size, "ab%2s%-2d%c", "cd", 1, 'z'), c.expect) << c.size;
  EXPECT_EQ(ours(buf, 8, "%7d", 1), 7);
  EXPECT_STREQ(buf, "      1");
  EXPECT_EQ(ours(buf, 8, "%8d", 1), -1);
  EXPECT_EQ(ours(buf, 8, "%.8d", 1), -1);
  EXPECT_EQ(ours(buf, 8, "%#x%s", 0x12345u, "ab"), -1);
  EXPECT_EQ(ours(buf, 8, "1234567%%"), -1);
}

// The fixed-width digits of the console's lines, made as one vector store:
// every digit count, each digit value in every place, the padded fields at
// and beyond their width, as the library prints them, and no byte written
// past the 16 that each piece owns.
TEST(TextFormat, FixedWidthFieldsAtEveryDigitCount)
{
  uint64_t const values[] = {0, 0x0123456789abcdefull, 0xfedcba9876543210ull, ~0ull,
                             0xa0b0c0d0e0f0900ull, 1ull << 63, 0x9a9a9a9a9a9a9a9aull};
  constexpr char guard = '#';
  auto field = [](char const *form, uint64_t v) {
    char libc[32];
    return std::string(libc, static_cast<size_t>(snprintf(libc, sizeof(libc), form, v)));
  };
  for (uint64_t base : values)
    for (unsigned digits = 1; digits <= 16; ++digits) {
      uint64_t const v = digits == 16 ? base : base >> (64 - 4 * digits);
      struct Case
      {
        char const *form;
        char *(*put)(char *, uint64_t);
      };
      Case const cases[] = {
        {"%lx", put_hex},
        {"%9lx", put_hex_field<9>},
        {"%1lx", put_hex_field<1>},
        {"%16lx", put_hex_field<16>},
        {"%08lx", put_hex_field<8, '0'>},
        {"%016lx", put_hex_field<16, '0'>},
      };
      for (Case const &c : cases) {
        char buf[40];
        memset(buf, guard, sizeof(buf));
        char *const end = c.put(buf + 4, v);
        EXPECT_EQ(std::string(buf + 4, end), field(c.form, v)) << c.form << " " << v;
        EXPECT_EQ(std::string(buf, 4), std::string(4, guard)) << c.form << " " << v;
        EXPECT_EQ(std::string(buf + 20, 20), std::string(20, guard)) << c.form << " " << v;
      }
    }
  for (uint64_t v : {0ull, 5ull, 9ull, 10ull, 99ull, 100ull, 101ull, 999ull, 1000ull, 12345678ull}) {
    char buf[32];
    EXPECT_EQ(std::string(buf, put_decimal_field<2>(buf, v)), field("%02lu", v)) << v;
    EXPECT_EQ(std::string(buf, put_decimal_field<5>(buf, v)), field("%05lu", v)) << v;
  }
  // Below 10^8 the eight digits are made at once, by reciprocals exact in
  // their ranges: the values around every power of ten, all of the first
  // thousand, a walk through the rest with a prime stride, the last
  // values of that range and the first beyond it.
  std::vector<uint64_t> decimals = {~0ull, 99999999, 100000000, 99990000, 99999000, 10009999};
  for (uint64_t p = 10; p <= 10000000000000000000ull; p *= 10) {
    decimals.insert(decimals.end(), {p - 1, p, p + 1});
    if (p > ~0ull / 10)
      break;
  }
  for (uint64_t v = 0; v < 1000; ++v)
    decimals.push_back(v);
  for (uint64_t v = 1000; v < 100000000; v += 9973)
    decimals.push_back(v);
  for (uint64_t v : decimals) {
    char buf[32];
    memset(buf, guard, sizeof(buf));
    char *const end = put_decimal(buf, v);
    ASSERT_EQ(std::string(buf, end), field("%lu", v)) << v;
    EXPECT_EQ(std::string(buf + 20, 12), std::string(12, guard)) << v;
  }
}

// Names are copied eight bytes at a time up to their NUL or stop byte:
// texts of every length up to and past the limit, ending at every place
// before a page the process may not read, where no word may be read.
TEST(TextFormat, TextUntilAStopByteBeforeAnUnreadablePage)
{
  Guarded_page const guarded;
  char *const page_end = guarded.end();
  ASSERT_NE(page_end, nullptr);
  constexpr size_t max = 20;
  for (size_t len = 0; len <= max + 3; ++len)
    for (char const end : {'\0', ' '})
      for (size_t slack = 0; slack < 10; ++slack) {
        std::string text;
        for (size_t i = 0; i < len; ++i)
          text += "a\x80.\xffz"[i % 5];
        text += end;
        // A NUL after the stop byte, the text's end, lies in the page too.
        char *const s = page_end - text.size() - 1 - slack;
        memcpy(s, text.c_str(), text.size() + 1);
        char out[max + 8];
        size_t const n = put_text_until(out, s, ' ', max);
        ASSERT_EQ(n, len < max ? len : max) << len << " " << slack;
        EXPECT_EQ(std::string(out, n), text.substr(0, n)) << len << " " << slack;
      }
  // The stop byte and NUL both end the text; a NUL stop ends it at NUL only.
  char out[32];
  EXPECT_EQ(put_text_until(out, "rom/hello arg", ' ', 20), 9u);
  EXPECT_EQ(put_text_until(out, "rom/hello arg", '\0', 20), 13u);
  EXPECT_EQ(put_text_until(out, "", ' ', 20), 0u);
}

} // namespace
