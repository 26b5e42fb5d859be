// The bulk copies against a byte-by-byte model: every head, block and tail
// path, overlap in both directions, and no byte outside the range touched.
#include "lib/copy.h"
#include "lib/copy_stream.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

namespace {

constexpr size_t Arena = 1024;

std::vector<uint8_t> pattern()
{
  std::vector<uint8_t> v(Arena);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// The model: what an overlap-safe byte copy leaves behind.
std::vector<uint8_t> model_move(std::vector<uint8_t> v, size_t to, size_t from, size_t n)
{
  std::vector<uint8_t> const tmp(v.begin() + from, v.begin() + from + n);
  std::copy(tmp.begin(), tmp.end(), v.begin() + to);
  return v;
}

// Sizes around each path's edges: below 16 bytes, where a copy takes its
// ends in units that may overlap, each unit's edges; below one block, one
// block and a tail, one loop turn, several turns with every tail piece.
size_t const sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 63, 64, 65, 127, 128, 129, 200, 383};

struct Placement { size_t dst, src; };

// 16-byte agreement (vector path), 8-byte agreement (word path), none
// (general routine), with heads of every length.
Placement const disjoint[] = {
  {0, 512}, {3, 515}, {15, 527}, {8, 520}, {5, 517 - 8}, {1, 600}, {513, 2},
};

TEST(Copy, CopyMatchesModel)
{
  for (auto const &p : disjoint)
    for (size_t n : sizes) {
      auto buf = pattern();
      auto const want = model_move(buf, p.dst, p.src, n);
      Copy::copy(buf.data() + p.dst, buf.data() + p.src, n);
      EXPECT_EQ(buf, want) << "dst " << p.dst << " src " << p.src << " n " << n;
    }
}

TEST(Copy, MoveHandlesOverlapInBothDirections)
{
  // Distances below, at and above a block, either way, aligned or not.
  long const deltas[] = {-200, -129, -64, -16, -8, -3, -1, 1, 3, 8, 16, 64, 129, 200};
  size_t const bases[] = {256, 259, 264};
  for (long delta : deltas)
    for (size_t base : bases)
      for (size_t n : sizes) {
        size_t const from = base;
        size_t const to = static_cast<size_t>(static_cast<long>(base) + delta);
        auto buf = pattern();
        auto const want = model_move(buf, to, from, n);
        Copy::move(buf.data() + to, buf.data() + from, n);
        EXPECT_EQ(buf, want) << "to " << to << " from " << from << " n " << n;
      }
}

TEST(Copy, MoveOntoItselfChangesNothing)
{
  auto buf = pattern();
  Copy::move(buf.data() + 40, buf.data() + 40, 300);
  EXPECT_EQ(buf, pattern());
}

TEST(Copy, FillSetsExactlyTheRange)
{
  size_t const starts[] = {0, 1, 6, 9, 15, 16};
  for (size_t start : starts)
    for (size_t n : sizes)
      for (int value : {0, 0xa5, 0x1ff}) {
        auto buf = pattern();
        auto want = buf;
        for (size_t i = 0; i < n; ++i)
          want[start + i] = static_cast<uint8_t>(value);
        Copy::fill(buf.data() + start, value, n);
        EXPECT_EQ(buf, want) << "start " << start << " n " << n << " value " << value;
      }
}

// Runs past the streaming threshold, with heads and tails around the
// streamed part, next to ranges that overlap and so must not stream.
TEST(Copy, RunsPastTheCachesSizeMatchTheModel)
{
  size_t const n = Copy_stream::threshold + 200;
  size_t const arena = 2 * n + 8192;
  std::vector<uint8_t> base(arena);
  for (size_t i = 0; i < arena; ++i)
    base[i] = static_cast<uint8_t>(i * 7 + (i >> 12) + 3);
  auto model = [&](size_t to, size_t from) {
    std::vector<uint8_t> v = base;
    std::vector<uint8_t> const tmp(v.begin() + from, v.begin() + from + n);
    std::copy(tmp.begin(), tmp.end(), v.begin() + to);
    return v;
  };
  struct Case { bool copy; size_t to, from; };
  Case const cases[] = {
    {true, 0, n + 64}, {true, 3, n + 4099}, {true, n + 4111, 15},
    {false, n + 4096, 0}, {false, 16, n + 96},   // apart, either way
    {false, 0, 4096}, {false, 4096, 0},          // one page of overlap
  };
  for (Case const &c : cases) {
    std::vector<uint8_t> buf = base;
    if (c.copy)
      Copy::copy(buf.data() + c.to, buf.data() + c.from, n);
    else
      Copy::move(buf.data() + c.to, buf.data() + c.from, n);
    EXPECT_TRUE(buf == model(c.to, c.from)) << (c.copy ? "copy" : "move") << " to " << c.to
                                            << " from " << c.from;
  }
  for (size_t start : {0u, 9u, 16u})
    for (int value : {0, 0xa5}) {
      std::vector<uint8_t> buf = base;
      std::vector<uint8_t> want = base;
      std::fill(want.begin() + start, want.begin() + start + n, static_cast<uint8_t>(value));
      Copy::fill(buf.data() + start, value, n);
      EXPECT_TRUE(buf == want) << "fill at " << start << " with " << value;
    }
}

} // namespace
