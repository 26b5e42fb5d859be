// The checked readers and the writable view: reads at the last byte, one
// past it and at offsets whose sum would wrap; a failed write leaves the
// bytes untouched.
#include "lib/bytes.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

namespace {

uint8_t const sample[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

template <typename T>
Read<uint64_t> widen(Read<T> r)
{
  return r.ok() ? Read<uint64_t>(r.value()) : Read<uint64_t>();
}

TEST(Byte_view, ReadsDecodeUpToTheLastByte)
{
  Byte_view const v(sample);
  struct Case { char const *what; Read<uint64_t> got; uint64_t value; };
  Case const cases[] = {
    {"u8 last", widen(v.u8(7)), 0x88},
    {"le16 at 6", widen(v.le16(6)), 0x8877},
    {"be16 at 0", widen(v.be16(0)), 0x1122},
    {"le32 at 4", widen(v.le32(4)), 0x88776655},
    {"be32 at 1", widen(v.be32(1)), 0x22334455},
    {"le64 whole", v.le64(0), 0x8877665544332211},
    {"be64 whole", v.be64(0), 0x1122334455667788},
    {"width code 1", v.le_width(3, 1), 0x5544},
    {"width code 3", v.le_width(0, 3), 0x8877665544332211},
  };
  for (Case const &c : cases) {
    EXPECT_TRUE(c.got.ok()) << c.what;
    EXPECT_EQ(c.got.value(), c.value) << c.what;
  }
}

TEST(Byte_view, ReadsOutsideFailWithoutWrapping)
{
  Byte_view const v(sample);
  EXPECT_FALSE(v.u8(8).ok());
  EXPECT_FALSE(v.le16(7).ok());
  EXPECT_FALSE(v.le32(5).ok());
  EXPECT_FALSE(v.le64(1).ok());
  EXPECT_FALSE(v.be64(~0ull).ok());
  EXPECT_FALSE(v.le32(~0ull - 1).ok());  // off + 4 wraps to 2
  EXPECT_FALSE(v.le_width(7, 1).ok());
  EXPECT_FALSE(Byte_view().u8(0).ok());

  uint32_t out = 0xabcd;
  EXPECT_FALSE(v.le32(6).get(out));
  EXPECT_EQ(out, 0xabcdu);  // a failed read leaves the output alone
  EXPECT_EQ(v.le32(6).value_or(7), 7u);
  EXPECT_EQ(v.le32(6).value(), 0u);
}

TEST(Byte_view, StringLengthNeedsItsNulInsideTheView)
{
  uint8_t const s[] = {'a', 'b', 0, 'c', 'd'};
  Byte_view const v(s);
  EXPECT_EQ(v.strlen_at(0).value_or(99), 2u);
  EXPECT_EQ(v.strlen_at(2).value_or(99), 0u);
  EXPECT_FALSE(v.strlen_at(3).ok());    // "cd" runs to the end
  EXPECT_FALSE(v.strlen_at(5).ok());
  EXPECT_FALSE(v.strlen_at(~0ull).ok());
  EXPECT_FALSE(v.sub(0, 2).strlen_at(0).ok());  // the NUL lies past the sub-view
}

// The word-wide test for a NUL: every length up to a few words (the two
// overlapping halves below eight, the overlapping last word above), with
// a NUL at each place in the range, just before and just after it, and
// ranges that leave the view.
TEST(Byte_view, NulFreeFindsANulAtEveryPlace)
{
  std::vector<uint8_t> buf(40, 'x');
  Byte_view const v(buf.data(), buf.size());
  for (uint64_t off = 0; off < 3; ++off)
    for (uint64_t len = 0; len + off <= 30; ++len) {
      EXPECT_TRUE(v.nul_free(off, len)) << off << "+" << len;
      for (uint64_t at = 0; at < buf.size(); ++at) {
        buf[at] = 0;
        bool const inside = at >= off && at < off + len;
        EXPECT_EQ(v.nul_free(off, len), !inside) << off << "+" << len << ", NUL at " << at;
        buf[at] = 'x';
      }
    }
  EXPECT_TRUE(v.nul_free(40, 0));
  EXPECT_FALSE(v.nul_free(33, 8));   // one byte past the end
  EXPECT_FALSE(v.nul_free(41, 0));
  EXPECT_FALSE(v.nul_free(8, ~0ull - 3));
  EXPECT_FALSE(v.sub(0, 9).nul_free(0, 10));
  // High bytes are not NULs to it.
  std::vector<uint8_t> high(16, 0x80);
  high[5] = 0xff;
  EXPECT_TRUE(Byte_view(high.data(), high.size()).nul_free(0, 16));
  EXPECT_TRUE(Byte_view(high.data(), high.size()).nul_free(1, 5));
}

TEST(Byte_span, WritesInsideAndRefusesOutside)
{
  std::vector<uint8_t> buf(12, 0xee);
  Byte_span const s(buf.data() + 2, 8);
  EXPECT_TRUE(s.put_le32(0, 0x44332211));
  EXPECT_TRUE(s.put_be32(4, 0x55667788));
  EXPECT_EQ(s.view().le64(0).value(), 0x8877665544332211u);

  std::vector<uint8_t> const before = buf;
  EXPECT_FALSE(s.put_le64(1, 0));
  EXPECT_FALSE(s.put_le16(7, 0));
  EXPECT_FALSE(s.put_u8(8, 0));
  EXPECT_FALSE(s.put_be64(~0ull - 3, 0));
  EXPECT_FALSE(s.sub(4, 4).put_le32(1, 0));
  EXPECT_EQ(buf, before);  // nothing inside or around the span changed
  EXPECT_EQ(buf[0], 0xee);
  EXPECT_EQ(buf[11], 0xee);
}

TEST(Fixed_record, FieldsAtConstantOffsets)
{
  uint8_t rec[12] = {};
  Bytes::set_field_le<uint32_t, 8>(rec, 0xa1b2c3d4);
  Bytes::set_field_be<uint16_t, 0>(rec, 0x0102);
  EXPECT_EQ((Bytes::field_le<uint32_t, 8>(rec)), 0xa1b2c3d4u);
  EXPECT_EQ(rec[8], 0xd4);
  EXPECT_EQ((Bytes::field_be<uint16_t, 0>(rec)), 0x0102u);
  EXPECT_EQ(rec[0], 0x01);
}

} // namespace
