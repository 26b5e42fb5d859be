// The loader's command line as its one reader takes it: where an option is
// found, how numbers and sizes read, and the record one pass fills.
#include "option_reader.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

TEST(Option_reader, FindOptionOnlyAtStartOrAfterWhiteSpace)
{
  struct Case { char const *text; char const *name; int pos; };
  Case const cases[] = {
    {"-wait", "-wait", 0},
    {"a -wait", "-wait", 2},
    {"a\t-wait", "-wait", 2},
    {"a\n\v\f\r-wait", "-wait", 5},
    {"-waiting", "-wait", 0},          // the name's end is not looked at
    {"x-wait", "-wait", -1},           // glued to a word
    {"--wait", "-wait", -1},
    {"x-wait -wait", "-wait", 7},      // a later occurrence counts
    {"x-mem=64M@0", "-mem=", -1},
    {"-maxmem=64", "-mem=", -1},
    {"", "-wait", -1},
  };
  for (Case const &c : cases) {
    char const *r = find_option(c.text, c.name);
    EXPECT_EQ(r ? r - c.text : -1, c.pos) << c.text;
  }
  EXPECT_EQ(find_option(nullptr, "-wait"), nullptr);
}

TEST(Option_reader, ParseSizeReadsBasesAndUnits)
{
  struct Case { char const *text; bool fails; uint64_t value; int end; unsigned unit; };
  Case const cases[] = {
    {"64M@0", false, 64ull << 20, 3, 20},
    {"0x4000000@", false, 0x4000000, 9, 0},
    {"1G", false, 1ull << 30, 2, 30},
    {"4K", false, 4096, 2, 10},
    {"4k", false, 4096, 2, 10},
    {"64m", false, 64, 2, 0},             // lower-case m and g are no units
    {"8g", false, 8, 1, 0},
    {"010", false, 8, 3, 0},              // octal
    {"  12", false, 12, 4, 0},
    {"", false, 0, 0, 0},
    {"@", false, 0, 0, 0},
    {"0x3ffffffffG", false, 0x3ffffffffull << 30, 12, 30},  // the largest that fits
    {"0x400000000G", true, 0, 12, 0},   // the unit would carry past 2^64
    {"0x40000000000000K", true, 0, 17, 0},
    {"0xffffffffffffffff", true, 0, 18, 0},
    {"99999999999999999999", true, 0, 20, 0},
    {"-1", true, 0, 2, 0},
  };
  for (Case const &c : cases) {
    Parsed<Size_read> const r = parse_size(c.text);
    ASSERT_EQ(!r.ok(), c.fails) << c.text;
    if (c.fails) {
      EXPECT_EQ(r.error().offset, static_cast<uint64_t>(c.end)) << c.text;
      continue;
    }
    EXPECT_EQ(r.value().value, c.value) << c.text;
    EXPECT_EQ(r.value().end - c.text, c.end) << c.text;
    EXPECT_EQ(r.value().unit, c.unit) << c.text;
  }
}

TEST(Option_reader, MaxmemIsDecimalMibFromFirstOccurrence)
{
  constexpr uint64_t none = Loader_options::No_limit;
  struct Case { char const *cmdline; uint64_t limit; };
  Case const cases[] = {
    {nullptr, none},
    {"", none},
    {"-maxmem=256", 256ull << 20},
    {"-maxmem=010", 10ull << 20},      // base 10 only
    {"-maxmem=0x10", 0},
    {"-maxmem=", 0},
    {"-maxmem=1 -maxmem=2", 1ull << 20},
    {"-maxmem=x -maxmem=2", 0},         // the first counts, however it reads
    {"x-maxmem=1", none},
    {"-maxmem=17592186044415", 17592186044415ull << 20},  // the largest that fits
    {"-maxmem=17592186044416", none},     // would wrap to 0
    {"-maxmem=17592186044417", none},     // would wrap to 1 MiB
  };
  for (Case const &c : cases)
    EXPECT_EQ(read_loader_options(c.cmdline).ram_limit, c.limit)
        << (c.cmdline ? c.cmdline : "(null)");
}

TEST(Option_reader, FlagsModaddrAndPresetmem)
{
  struct Case
  {
    char const *cmdline;
    bool noserial, wait, bench;
    bool modaddr; uint64_t offset;
    bool preset; uint8_t value;
  };
  Case const cases[] = {
    {nullptr, false, false, false, false, 0, false, 0},
    {"-noserial -wait -bench", true, true, true, false, 0, false, 0},
    {"-waiting\t-benchmark", false, true, true, false, 0, false, 0},  // found at a word's start
    {"x-wait a-noserial --bench", false, false, false, false, 0, false, 0},
    {"-modaddr 0x1000000", false, false, false, true, 0x1000000, false, 0},
    {"-modaddr=0x1000000", false, false, false, true, 0x1000000, false, 0},
    {"-modaddr:0x1000000", false, false, false, true, 0x1000000, false, 0},  // any separator
    {"-modaddr 010 -modaddr 7", false, false, false, true, 8, false, 0},
    {"-modaddr=", false, false, false, true, 0, false, 0},
    {"-modaddr", false, false, false, false, 0, false, 0},   // no separator, no value: ignored
    {"-modaddr -1", false, false, false, true, ~0ull, false, 0},
    {"-modaddr -wait", false, true, false, true, 0, false, 0},  // the value reads as 0
    {"-presetmem=0x1A5", false, false, false, false, 0, true, 0xa5},
    {"-presetmem=0", false, false, false, false, 0, true, 0},
    {"-presetmem=", false, false, false, false, 0, true, 0},
    {"-presetmem=012 -presetmem=1", false, false, false, false, 0, true, 10},
    {"a-presetmem=1", false, false, false, false, 0, false, 0},
  };
  for (Case const &c : cases) {
    Loader_options const o = read_loader_options(c.cmdline);
    SCOPED_TRACE(c.cmdline ? c.cmdline : "(null)");
    EXPECT_EQ(o.noserial, c.noserial);
    EXPECT_EQ(o.wait, c.wait);
    EXPECT_EQ(o.bench, c.bench);
    EXPECT_EQ(o.modaddr, c.modaddr);
    EXPECT_EQ(o.modaddr_offset, c.offset);
    EXPECT_EQ(o.preset, c.preset);
    EXPECT_EQ(o.preset_value, c.value);
  }
}

std::vector<std::pair<uint64_t, uint64_t>> mem_of(Loader_options const &o)
{
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for_each_mem_option(o, [&out](Mem_option const &m) { out.push_back({m.start, m.size}); });
  return out;
}

TEST(Option_reader, EveryWellFormedMemOccurrence)
{
  using Mems = std::vector<std::pair<uint64_t, uint64_t>>;
  struct Case { char const *cmdline; bool taken; Mems mem; };
  Case const cases[] = {
    {"-mem=64M@0x40000000", true, {{0x40000000, 64 << 20}}},
    {"-mem=0x4000000@1G", true, {{0x40000000, 64 << 20}}},
    {"-mem=64m@0x40000000", false, {}},
    {"-mem=0@0x40000000", false, {}},
    {"-mem=64M", false, {}},
    {"-mem=64M@0xffffffffffffffff", false, {}},
    {"-mem=0xffffffffffffffff@0", false, {}},
    {"-mem=0x400000001G@0x40000000", false, {}},   // would wrap to 1 GiB
    {"-mem=64M@0x400000001G", false, {}},          // start would wrap to 1 GiB
    {"x-mem=64M@0", false, {}},
    {"-maxmem=64", false, {}},
    {"-mem=16M@0x40000000 -mem=16M@0x41000000", true,
     {{0x40000000, 16 << 20}, {0x41000000, 16 << 20}}},
    {"-mem=1x -mem=4K@0x1000", true, {{0x1000, 4096}}},
    // Each search goes on right after the name: there, too, an occurrence
    // counts without white space before it.
    {"-mem=-mem=4K@0x1000", true, {{0x1000, 4096}}},
    {"-mem=x-mem=4K@0x1000", false, {}},
    // A region past the top is taken as written; adding it stops the boot.
    {"-mem=2G@0xffffffffc0000000", true, {{0xffffffffc0000000, 2ull << 30}}},
  };
  for (Case const &c : cases) {
    Loader_options const o = read_loader_options(c.cmdline);
    EXPECT_EQ(o.mem_taken, c.taken) << c.cmdline;
    EXPECT_EQ(mem_of(o), c.mem) << c.cmdline;
  }
}

// More occurrences than the record has room for: the rest are read from
// the text, in the same order and by the same rules.
TEST(Option_reader, MemOccurrencesPastTheRecordsSlots)
{
  std::string text;
  std::vector<std::pair<uint64_t, uint64_t>> want;
  for (unsigned i = 0; i < Loader_options::Mem_slots + 5; ++i) {
    uint64_t const start = 0x40000000 + i * 0x100000ull;
    // The first without a slot is found right after the name of one that
    // reads as nothing.
    if (i == Loader_options::Mem_slots)
      text += "-mem=";
    text += "-mem=1M@" + std::to_string(start) + " ";
    want.push_back({start, 1 << 20});
    if (i == Loader_options::Mem_slots + 1)
      text += "x-mem=1M@0 -mem=0@0 ";   // neither counts
  }
  Loader_options const o = read_loader_options(text.c_str());
  EXPECT_EQ(o.mem_count, Loader_options::Mem_slots);
  EXPECT_EQ(mem_of(o), want);
}

TEST(Option_reader, MemRegionThatWraps)
{
  struct Case { uint64_t size, start; bool wraps; };
  Case const cases[] = {
    {1, ~0ull, false},
    {2, ~0ull, true},
    {0x40000000, 0xffffffffc0000000, false},
    {0x80000000, 0xffffffffc0000000, true},
    {~0ull, 1, false},
    {~0ull, 2, true},
  };
  for (Case const &c : cases)
    EXPECT_EQ((Mem_option{c.size, c.start}.wraps()), c.wraps) << c.size << "@" << c.start;
}

// What the pass reports of each occurrence: the option, its place, whether
// it is the first of its option, and the value with the offset reading
// stopped at (or the error).
TEST(Option_reader, ReportsEveryOccurrenceInOrder)
{
  char const *const text = "-wait -mem=1M@4K -wait=1 x-bench -modaddr -mem=1M -presetmem=256";
  struct Seen { std::string name; uint64_t at; bool first; bool ok; uint64_t number, end; };
  std::vector<Seen> seen;
  Loader_options const o =
      read_loader_options(text, strlen(text), [&seen](Option_found const &f) {
        seen.push_back({f.option->name, f.at, f.first, f.value.ok(),
                        f.value.ok() ? f.value.value().number : 0,
                        f.value.ok() ? f.value.value().end : f.value.error().offset});
      });
  std::vector<Seen> const want = {
    {"-wait", 0, true, true, 0, 5},
    {"-mem=", 6, true, true, 1 << 20, 16},
    {"-wait", 17, false, true, 0, 22},
    {"-modaddr", 33, true, true, 0, 42},    // the blank is its separator
    {"-mem=", 42, false, false, 0, 49},     // no '@' after the size
    {"-presetmem=", 50, true, true, 256, 64},
  };
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].name, want[i].name);
    EXPECT_EQ(seen[i].at, want[i].at);
    EXPECT_EQ(seen[i].first, want[i].first);
    EXPECT_EQ(seen[i].ok, want[i].ok);
    EXPECT_EQ(seen[i].number, want[i].number);
    EXPECT_EQ(seen[i].end, want[i].end);
  }
  EXPECT_TRUE(o.wait);
  EXPECT_FALSE(o.bench);
  EXPECT_EQ(o.preset_value, 0);  // 256's low 8 bits
}

} // namespace
