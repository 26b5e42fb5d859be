// Finding the image-info record by its magic: the first whole record, never
// one that the bytes cut short.
#include "boot_image/image_info.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

TEST(Image_info, FindsTheFirstWholeRecord)
{
  struct Case
  {
    char const *what;
    size_t size;
    std::vector<size_t> magics;  // where a magic starts
    int64_t want;
  };
  Case const cases[] = {
    {"none", 4096, {}, -1},
    {"one", 4096, {1000}, 1000},
    {"at the start", 4096, {0}, 0},
    {"the first of two", 4096, {300, 200 + 4096 / 2}, 300},
    {"ending the bytes", 4096, {4096 - Image_info::Size}, 4096 - Image_info::Size},
    {"cut short, then none", 4096, {4096 - Image_info::Size + 1}, -1},
    {"fewer bytes than a record", Image_info::Size - 1, {}, -1},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    // '<' everywhere else: every byte starts a candidate that fails late.
    std::vector<uint8_t> b(c.size, '<');
    for (size_t at : c.magics)
      memcpy(&b[at], Image_info::Magic, at + Image_info::Magic_len <= b.size()
                                              ? Image_info::Magic_len : b.size() - at);
    EXPECT_EQ(Image_info::find(Byte_view(b.data(), b.size())), c.want);
  }
}

} // namespace
