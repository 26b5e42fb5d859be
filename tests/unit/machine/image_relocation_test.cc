// The image's own relocation: every relative record applied once, at any
// count around the eight-record steps, the kinds after the counted ones
// looked at, and a malformed dynamic section refused before any write.
#include "image_relocation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Image_relocation;

constexpr uint32_t Glob_dat = 1025;
constexpr uint64_t Slots = 64;       // words of the image the records point into
constexpr uint64_t Table_at = Slots * 8;

// An image of Slots words followed by its relocation table; records are
// (slot, kind, addend).
struct Image
{
  std::vector<uint64_t> words;
  uint64_t base() const { return reinterpret_cast<uint64_t>(words.data()); }

  explicit Image(std::vector<Rela> const &records) : words(Slots + 3 * records.size(), 0)
  {
    for (size_t i = 0; i < records.size(); ++i) {
      words[Slots + 3 * i] = records[i].offset;
      words[Slots + 3 * i + 1] = records[i].info;
      words[Slots + 3 * i + 2] = records[i].addend;
    }
  }
};

Rela relative(unsigned slot, uint64_t addend) { return {slot * 8ull, R_aarch64_relative, addend}; }

TEST(Image_relocation, EveryCountedRecordIsAppliedOnce)
{
  for (unsigned n = 1; n <= 17; ++n) {
    std::vector<Rela> records;
    for (unsigned i = 0; i < n; ++i)
      records.push_back(relative(2 * i + 1, 0x1000 + 0x10 * i));
    Image image(records);
    Dyn const dynamic[] = {{Dt_rela, Table_at}, {Dt_relasz, 24 * n}, {Dt_relaent, 24},
                           {Dt_relacount, n}, {Dt_null, 0}};
    ASSERT_TRUE(relocate(image.base(), dynamic)) << n;
    for (unsigned w = 0; w < Slots; ++w) {
      bool const target = w % 2 == 1 && w / 2 < n;
      EXPECT_EQ(image.words[w], target ? image.base() + 0x1000 + 0x10 * (w / 2) : 0)
          << n << " records, word " << w;
    }
  }
}

TEST(Image_relocation, RecordsPastTheCountAreTakenByKind)
{
  // A null weak symbol's slot (word 4) stays 0 unless the count claims its
  // record; a count beyond the table is read as the whole table.
  struct Case { uint64_t count; bool slot4_relocated; };
  for (Case c : {Case{3, false}, Case{0, false}, Case{4, false}, Case{40, true}}) {
    std::vector<Rela> const records = {relative(0, 8), relative(1, 16), relative(2, 24),
                                       relative(3, 32), {4 * 8, Glob_dat, 0}, relative(5, 48)};
    Image image(records);
    Dyn const dynamic[] = {{Dt_relacount, c.count}, {Dt_rela, Table_at},
                           {Dt_relasz, 24 * records.size()}, {Dt_relaent, 24}, {Dt_null, 0}};
    ASSERT_TRUE(relocate(image.base(), dynamic)) << c.count;
    uint64_t const b = image.base();
    uint64_t const want[] = {b + 8, b + 16, b + 24, b + 32, c.slot4_relocated ? b : 0, b + 48, 0};
    for (unsigned w = 0; w < 7; ++w)
      EXPECT_EQ(image.words[w], want[w]) << c.count << " counted, word " << w;
  }
}

TEST(Image_relocation, MalformedSectionsWriteNothing)
{
  struct Case { char const *what; std::vector<Dyn> dynamic; bool ok; };
  Case const cases[] = {
    {"no table", {{Dt_relaent, 24}, {Dt_null, 0}}, true},
    {"no size", {{Dt_rela, Table_at}, {Dt_relaent, 24}, {Dt_relacount, 1}, {Dt_null, 0}}, false},
    {"no table for a size", {{Dt_relasz, 24}, {Dt_relaent, 24}, {Dt_null, 0}}, false},
    {"other record size", {{Dt_rela, Table_at}, {Dt_relasz, 32}, {Dt_relaent, 16}, {Dt_null, 0}}, false},
    {"size not whole records", {{Dt_rela, Table_at}, {Dt_relasz, 30}, {Dt_relaent, 24}, {Dt_null, 0}}, false},
  };
  for (Case const &c : cases) {
    Image image({relative(0, 8)});
    EXPECT_EQ(relocate(image.base(), c.dynamic.data()), c.ok) << c.what;
    EXPECT_EQ(image.words[0], 0u) << c.what;
  }
}

} // namespace
