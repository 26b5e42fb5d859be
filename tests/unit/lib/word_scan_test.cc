// The memory routines' byte searches, a word at a time: every start within
// a word, the byte in the first word, in a later one and absent, limits
// before, at and after it, and the bytes before the start equal to the one
// searched for.
#include "lib/word_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>

namespace {

TEST(Word_scan, FindAgreesWithAByteLoop)
{
  alignas(16) uint8_t buf[96];
  for (uint8_t const b : {uint8_t{0}, uint8_t{'x'}})
    for (unsigned start = 0; start < 16; ++start)
      for (unsigned at = 0; at <= 24; ++at)
        for (bool const present : {true, false}) {
          // What lies before the start is the byte searched for: it must
          // not count.
          memset(buf, b, start);
          memset(buf + start, b == 0 ? 'a' : 0, sizeof(buf) - start);
          if (present)
            buf[start + at] = b;
          size_t const limits[] = {1, at, at + 1, at + 2, 30, present ? ~size_t{0} : 40};
          for (size_t const n : limits) {
            if (n == 0)
              continue;
            size_t want = n;
            for (size_t i = 0; i < n && i < sizeof(buf) - start; ++i)
              if (buf[start + i] == b) {
                want = i;
                break;
              }
            EXPECT_EQ(Word_scan::find(buf + start, b, n), want)
                << "byte " << int(b) << " start " << start << " at " << at << " present "
                << present << " limit " << n;
          }
        }
}

TEST(Word_scan, FindOrNulStopsAtTheByteOrTheEnd)
{
  // The byte and the string's end at every pair of places, every start in
  // a word; before the start lie both the byte and NULs, which must not
  // count (0xff cannot be told apart from both by one value).
  alignas(16) uint8_t buf[64];
  for (uint8_t const b : {uint8_t{'x'}, uint8_t{0xff}, uint8_t{0}})
    for (unsigned start = 0; start < 16; ++start)
      for (unsigned at = 0; at <= 20; ++at)
        for (unsigned nul = 0; nul <= 20; ++nul) {
          for (unsigned i = 0; i < start; ++i)
            buf[i] = i % 2 ? b : 0;
          memset(buf + start, 'a', sizeof(buf) - start);
          buf[start + nul] = 0;
          buf[start + at] = b;
          buf[sizeof(buf) - 1] = 0;
          size_t want = 0;
          while (buf[start + want] != b && buf[start + want] != 0)
            ++want;
          EXPECT_EQ(Word_scan::find_or_nul(buf + start, b), want)
              << "byte " << int(b) << " start " << start << " at " << at << " nul " << nul;
        }
}

TEST(Word_scan, ReadsNoWordPastTheOneHoldingTheLastByte)
{
  // Exactly the words the n bytes touch, so that a read beyond them is a
  // read outside the allocation.
  for (unsigned start = 0; start < 8; ++start)
    for (size_t n = 1; n <= 24; ++n) {
      size_t const words = (start + n + 7) / 8;
      std::unique_ptr<uint64_t[]> const mem(new uint64_t[words]);
      memset(mem.get(), 'a', words * 8);
      auto const *const s = reinterpret_cast<uint8_t const *>(mem.get()) + start;
      EXPECT_EQ(Word_scan::find(s, 0, n), n) << "start " << start << " limit " << n;
    }
}

} // namespace
