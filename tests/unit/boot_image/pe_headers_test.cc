// The PE32+ header walk the loader and zo-image share, and the memory
// image's end the loader reads through it.
#include "boot_image/memory_image.h"
#include "boot_image/pe_headers.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The headers as the loader's build links them, in a page: "MZ", the PE
// signature at 0x40, three sections, a 0xf0-byte optional header.
std::vector<uint8_t> headers()
{
  std::vector<uint8_t> b(0x1000);
  b[0] = 'M';
  b[1] = 'Z';
  Bytes::put_le32(&b[0x3c], 0x40);
  Bytes::put_le32(&b[0x40], 0x00004550);
  Bytes::put_le16(&b[0x44 + 2], 3);
  Bytes::put_le16(&b[0x44 + 16], 0xf0);
  Bytes::put_le16(&b[0x58], 0x20b);
  return b;
}

TEST(Pe_headers, FindsTheFileAndOptionalHeaders)
{
  std::vector<uint8_t> const b = headers();
  Parsed<Pe::Headers> const p = Pe::read_headers(Byte_view(b.data(), b.size()));
  ASSERT_TRUE(p.ok()) << p.error().what;
  Pe::Headers const h = p.value();
  EXPECT_EQ(h.coff, 0x44u);
  EXPECT_EQ(h.optional, 0x58u);
  EXPECT_EQ(h.sections, 3u);
  EXPECT_EQ(h.optional_size, 0xf0u);
  EXPECT_EQ(h.section_table(), 0x148u);
}

TEST(Pe_headers, RefusesWhatIsNoPe32PlusImage)
{
  struct Case
  {
    char const *what;
    std::function<void(std::vector<uint8_t> &)> spoil;
    char const *want;
    uint64_t offset;
  };
  Case const cases[] = {
    {"no MZ", [](std::vector<uint8_t> &b) { b[1] = 'X'; }, Pe::not_pe, 0},
    {"empty", [](std::vector<uint8_t> &b) { b.clear(); }, Pe::not_pe, 0},
    {"pointer past the end", [](std::vector<uint8_t> &b) { Bytes::put_le32(&b[0x3c], 0xffd); },
     Pe::not_pe, 0xffd},
    {"pointer near 4 GiB", [](std::vector<uint8_t> &b) { Bytes::put_le32(&b[0x3c], 0xfffffffe); },
     Pe::not_pe, 0xfffffffe},
    {"no PE signature", [](std::vector<uint8_t> &b) { b[0x41] = 'X'; }, Pe::not_pe, 0x40},
    {"PE32, not PE32+", [](std::vector<uint8_t> &b) { Bytes::put_le16(&b[0x58], 0x10b); },
     Pe::not_pe32_plus, 0x44},
    {"cut inside the file header", [](std::vector<uint8_t> &b) { b.resize(0x50); },
     Pe::not_pe32_plus, 0x44},
    {"cut before the optional header's magic", [](std::vector<uint8_t> &b) { b.resize(0x59); },
     Pe::not_pe32_plus, 0x44},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = headers();
    c.spoil(b);
    Parse_error const e = Pe::read_headers(Byte_view(b.data(), b.size())).error();
    EXPECT_EQ(e.what, c.want);
    EXPECT_EQ(e.offset, c.offset);
  }
}

TEST(Memory_image, EndsWhereTheHeaderSaysWhenThatIsPastTheLoader)
{
  std::vector<uint8_t> b = headers();
  uint64_t const start = reinterpret_cast<uint64_t>(b.data());
  Bytes::put_le32(&b[0x58 + Pe::Opt_size_of_image], 0x5000);
  EXPECT_EQ(memory_image_end(start, b.size()), start + 0x5000);
  // No more than the loader itself, or no header to go by: the loader.
  Bytes::put_le32(&b[0x58 + Pe::Opt_size_of_image], 0x800);
  EXPECT_EQ(memory_image_end(start, b.size()), start + b.size());
  Bytes::put_le32(&b[0x58 + Pe::Opt_size_of_image], 0x5000);
  b[0] = 0;
  EXPECT_EQ(memory_image_end(start, b.size()), start + b.size());
}

} // namespace
