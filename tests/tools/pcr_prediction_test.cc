// The PCR prediction against values worked out apart from it, and its
// event list: the events the loader extends, in its order.
#include "pcr_prediction.h"

#include <gtest/gtest.h>

namespace {

// One module "m" with the command line "m x" and the payload "P"; the
// loader's own command line is "a". Every extend is new = H(old || H(data))
// from a PCR of zeros (20 bytes for SHA-1, 32 for SHA-256):
//   PCR 8 = H(H(zeros || H("a")) || H("m x"))
//   PCR 9 = H(zeros || H("P"))
// with, for SHA-256,
//   H("a")   = ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb
//   H("m x") = 67b117c12db37aa6dee3e93724663afb8eef82bdc60c56736d6cb8189ad752b2
//   H("P")   = 5c62e091b8c0565f1bafad0dad5934276143ae2ccef7a5381e8ada5b1a8d26d2
// and for SHA-1
//   H("a")   = 86f7e437faa5a7fce15d1ddcb9eaeaea377667b8
//   H("m x") = cf4cb228154adf9351b664e79c3045c19727d2f1
//   H("P")   = 511993d3c99719e38a6779073019dacd7178ddb9
// (e.g. printf a | sha256sum; the extends with
//  (printf '%064x' 0; printf a | sha256sum | cut -c1-64) | xxd -r -p | sha256sum).
TEST(Pcr_prediction, ExtendsFromZeroInTheLoadersOrder)
{
  uint8_t const file[] = {'x', 'P', 'x'};
  Boot_image::Read_area area;
  area.cmdline = "a";
  Boot_image::Read_module m;
  m.name = "m";
  m.cmdline = "m x";
  m.payload_offset = 1;
  m.size = 1;
  area.modules.push_back(m);

  Pcr_prediction const p = predict_pcrs(Byte_view(file), area);
  ASSERT_EQ(p.banks, (std::vector<std::string>{"sha1", "sha256"}));
  EXPECT_EQ(p.pcr8[0], "f0a0114dde7cd2ff6c96ed7c0866d52697f9b6bf");
  EXPECT_EQ(p.pcr9[0], "55dd16bac8bd2715ffe6726c7688cd83542204d1");
  EXPECT_EQ(p.pcr8[1], "f67a571225159ab847532c852b63c93702e78eb9836129e2db8ff82edf00dc43");
  EXPECT_EQ(p.pcr9[1], "d4d138b85d9fdc89edb728ed88a603b595debc2c1609a534721120cebe8d33a2");

  ASSERT_EQ(p.events.size(), 3u);
  struct Want { unsigned pcr; char const *text, *sha256; };
  Want const want[] = {
    {8, "zo: loader command line", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
    {8, "zo: m command line", "67b117c12db37aa6dee3e93724663afb8eef82bdc60c56736d6cb8189ad752b2"},
    {9, "zo: m", "5c62e091b8c0565f1bafad0dad5934276143ae2ccef7a5381e8ada5b1a8d26d2"},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.events[i].pcr, want[i].pcr);
    EXPECT_EQ(p.events[i].text, want[i].text);
    EXPECT_EQ(p.events[i].digests[1], want[i].sha256);
  }
}

} // namespace
