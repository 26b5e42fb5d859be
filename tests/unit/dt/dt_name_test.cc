// The look-ups' name compare, eight bytes at a time: against a plain byte
// compare for names of every length around the word boundaries and past
// the inline words, placed anywhere in a block, up to its very end (where
// no whole word can be read), with a difference in any one byte.
#include "dt/dt_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text of the NUL-terminated string at off of block, or none when no
// NUL ends it there.
bool string_at(std::vector<uint8_t> const &block, size_t off, std::string *out)
{
  for (size_t k = off; k < block.size(); ++k)
    if (block[k] == 0) {
      out->assign(block.begin() + static_cast<long>(off), block.begin() + static_cast<long>(k));
      return true;
    }
  return false;
}

std::string text_of(size_t len)
{
  std::string t;
  for (size_t i = 0; i < len; ++i)
    t += static_cast<char>('a' + i % 26);
  return t;
}

TEST(Dt_name, ComparesAsBytesDo)
{
  for (size_t len : {0, 1, 3, 7, 8, 9, 15, 16, 17, 23, 24, 25, 40}) {
    std::string const name = text_of(len);
    Dt_name const want(name.c_str());
    EXPECT_EQ(want.size(), len);
    // The name itself, the name one byte longer or shorter, and the name
    // with one byte changed, each at the end of the block (where no whole
    // word can be read) or followed by more bytes, with its NUL or not.
    std::vector<std::string> tried = {name, name + "x", name + "@1"};
    if (len > 0)
      tried.push_back(name.substr(0, len - 1));
    for (size_t i = 0; i < len; ++i)
      for (int bit : {0x01, 0x20, 0x80}) {
        std::string changed = name;
        changed[i] = static_cast<char>(changed[i] ^ bit);
        tried.push_back(changed);
      }
    for (std::string const &t : tried)
      for (size_t pad : {0, 1, 5, 8, 13})
        for (size_t tail : {0, 1, 9})
          for (bool ended : {true, false}) {
            SCOPED_TRACE(name + " against '" + t + "' pad " + std::to_string(pad) + " tail "
                         + std::to_string(tail) + (ended ? "" : " unended"));
            std::vector<uint8_t> block(pad, 'q');
            size_t const off = block.size();
            block.insert(block.end(), t.begin(), t.end());
            if (ended)
              block.push_back(0);
            block.insert(block.end(), tail, 'z');
            Byte_view const v(block.data(), block.size());
            std::string got;
            bool const terminated = string_at(block, off, &got);
            EXPECT_EQ(want.is_at(v, off), terminated && got == name);
            // The first-word test the searches make before is_at: it lets
            // the name through, and decides for a short one.
            uint64_t w = 0;
            if (v.le64(off).get(w)) {
              bool const passes = ((w ^ want.head()) & want.full_mask()) == 0;
              if (terminated && got == name) {
                EXPECT_TRUE(passes);
              }
              if (want.is_short()) {
                EXPECT_EQ(passes, terminated && got == name);
              }
              if (t.compare(0, len, name) == 0 && t.size() >= len) {
                EXPECT_EQ((w ^ want.head()) & want.head_mask(), 0u);
              }
            }

            // The bytes start with the name's: the byte after them is read
            // when it lies in the block.
            bool const prefix = t.compare(0, len, name) == 0 && t.size() >= len;
            bool const after_inside = off + len < block.size();
            uint8_t next = 0x55;
            EXPECT_EQ(want.prefix_at(v, off, &next), prefix && after_inside);
            if (prefix && after_inside) {
              EXPECT_EQ(next, block[off + len]);
            }
          }
  }
}

// Every offset whose NUL-terminated string is the name, by a byte walk.
std::vector<uint32_t> offsets_by_bytes(std::vector<uint8_t> const &block, std::string const &name)
{
  std::vector<uint32_t> all;
  std::string got;
  for (size_t off = 0; off < block.size(); ++off)
    if (string_at(block, off, &got) && got == name)
      all.push_back(static_cast<uint32_t>(off));
  return all;
}

// The name's places in a strings block must be all of them and only them:
// a search over the properties trusts a name offset that is not among them
// to name something else.
TEST(Dt_name, FindsEveryOffsetOfTheNameInAStringsBlock)
{
  struct Case
  {
    char const *what;
    std::string name;
    std::string block;  // '|' stands for a NUL
  };
  Case const cases[] = {
    {"once, among others", "device_type", "compatible|device_type|reg|"},
    {"at several offsets", "device_type", "device_type|reg|device_type|device_type|"},
    {"as the tail of a longer string", "device_type", "xdevice_type|device_type|"},
    {"only as a tail", "type", "device_type|"},
    {"as the head of a longer one only", "device", "device_type|devices|"},
    {"its first word, then other bytes", "device_type", "device_tyqe|xdevice_typo|"},
    {"as the last string, no word after it", "reg", "compatible|reg|"},
    {"the block's only string", "device_type", "device_type|"},
    {"unended at the block's end", "device_type", "reg|device_type"},
    {"ended by the block's last byte after a tail", "ab", "cab|ab|b|ab|"},
    {"back to back with no other string", "a", "a|a|a|aa|a|"},
    {"absent", "status", "compatible|reg|"},
    {"a long name past the inline words", "interrupt-map-mask-and-more-words",
     "interrupt-map-mask-and-more-words|xinterrupt-map-mask-and-more-words|"},
    {"empty block", "reg", ""},
  };
  for (Case const &c : cases)
    for (size_t pad : {0, 1, 3, 7}) {
      SCOPED_TRACE(std::string(c.what) + " pad " + std::to_string(pad));
      // Bytes before the strings of other NUL-ended texts, so every
      // alignment of the matches is met.
      std::vector<uint8_t> block;
      for (size_t i = 0; i < pad; ++i)
        block.push_back(i + 1 == pad ? 0 : 'q');
      for (char ch : c.block)
        block.push_back(ch == '|' ? 0 : static_cast<uint8_t>(ch));
      std::vector<uint32_t> const want = offsets_by_bytes(block, c.name);
      Dt_name const name(c.name.c_str());
      Byte_view const v(block.data(), block.size());
      uint32_t got[8] = {};
      size_t const n = name.offsets_in(v, got, 8);
      ASSERT_EQ(n, want.size());
      EXPECT_EQ(std::vector<uint32_t>(got, got + n), want);
      // Fewer places than there are: the first ones, and the count of all.
      uint32_t first = 0xffffffff;
      EXPECT_EQ(name.offsets_in(v, &first, 1), want.size());
      EXPECT_EQ(first, want.empty() ? 0xffffffff : want[0]);
    }
}

// A name given by its length need not end in a NUL (a path component).
TEST(Dt_name, TakesTheFirstBytesOfALongerText)
{
  char const path[] = "reserved-memory/child";
  Dt_name const want(path, 15);
  uint8_t const tree[] = "reserved-memory@0\0reserved-memory\0";
  Byte_view const v(tree, sizeof tree - 1);
  uint8_t next = 0;
  ASSERT_TRUE(want.prefix_at(v, 0, &next));
  EXPECT_EQ(next, '@');
  EXPECT_FALSE(want.is_at(v, 0));
  EXPECT_TRUE(want.is_at(v, 18));
  // The first-word test the look-ups make before is_at and prefix_at.
  uint64_t w = 0;
  ASSERT_TRUE(v.le64(0).get(w));
  EXPECT_EQ((w ^ want.head()) & want.head_mask(), 0u);
  EXPECT_FALSE(want.is_short());
  Dt_name const cpus("cpus");
  EXPECT_TRUE(cpus.is_short());
  EXPECT_NE((w ^ cpus.head()) & cpus.head_mask(), 0u);
}

} // namespace
