// Device trees the fuzzer found breaking the tree check itself: libfdt's
// full check follows a null node name on trees older than version 16, loops
// for ever on a property length that points backwards, and left a property
// reaching past the tree to the look-ups. The loader walks the structure
// block itself, bounded by the tree's size, before libfdt sees it.
#include "dt/dt.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "support/dt_blob.h"
#include "support/recording_uart.h"

#include <libfdt.h>

#include <gtest/gtest.h>

namespace {

// A root and one memory node, as dtc would write them, then stamped with
// another version.
struct Small_tree
{
  alignas(8) char buf[4096];

  Small_tree(uint32_t version, uint32_t last_compatible)
  {
    fdt_create_empty_tree(buf, sizeof(buf));
    int const n = fdt_add_subnode(buf, 0, "memory@40000000");
    fdt_setprop_string(buf, n, "device_type", "memory");
    fdt_pack(buf);
    fdt_set_version(buf, version);
    fdt_set_last_comp_version(buf, last_compatible);
  }
};

TEST(Dt_regression, TreesOlderThanVersion16AreRefused)
{
  struct Case { uint32_t version, last_compatible; char const *out; };
  Case const cases[] = {
    {2, 2, "DT: FDT sanity check failed: FDT_ERR_BADVERSION (-10)\n"},
    {15, 15, "DT: FDT sanity check failed: FDT_ERR_BADVERSION (-10)\n"},
    {16, 16, ""},
    {17, 16, ""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.version);
    Console_capture cap;
    Small_tree t(c.version, c.last_compatible);
    Dt dt;
    dt.init(t.buf);
    EXPECT_EQ(dt.have_fdt(), c.out[0] == 0);
    EXPECT_EQ(cap.text(), c.out);
  }
}

// The structure block of Small_tree, as offsets from its start: the root
// (tag and empty name), the memory node (tag and a 16-byte name), its one
// property (tag, length, name offset, 8 value bytes), two node ends, the end.
enum : uint32_t { Memory_node = 8, Property = 28, Memory_end = 48, Root_end = 52, Tree_end = 56 };

TEST(Dt_regression, StructureBlockDamageIsRefusedBeforeLibfdtWalksIt)
{
  using Damage = void (*)(uint8_t *structure);
  // at: the token where the walk stops, in the structure block; why: what
  // the walk says stopped it.
  struct Case { char const *what; Damage damage; int rc; uint32_t at; char const *why; };
  Case const cases[] = {
    {"property length pointing backwards",
     [](uint8_t *s) { Bytes::put_be32(s + Property + 4, 0xfffffff4); }, -FDT_ERR_TRUNCATED,
     Property, "property value past the structure block"},
    {"property one past the block",
     [](uint8_t *s) { Bytes::put_be32(s + Property + 4, Tree_end + 4 - (Property + 12) + 1); },
     -FDT_ERR_TRUNCATED, Property, "property value past the structure block"},
    // Of a value and a name both out of their blocks the value is named.
    {"property past the block and its name past the strings",
     [](uint8_t *s) {
       Bytes::put_be32(s + Property + 4, Tree_end + 4 - (Property + 12) + 1);
       Bytes::put_be32(s + Property + 8, 0x1000);
     },
     -FDT_ERR_TRUNCATED, Property, "property value past the structure block"},
    {"property name past the strings",
     [](uint8_t *s) { Bytes::put_be32(s + Property + 8, 0x1000); }, -FDT_ERR_BADSTRUCTURE,
     Property, "property name outside the strings block"},
    {"tree ends inside a node", [](uint8_t *s) { Bytes::put_be32(s + Memory_end, 9); },
     -FDT_ERR_BADSTRUCTURE, Memory_end, "token outside the root node or after its end"},
    {"node closed twice", [](uint8_t *s) { Bytes::put_be32(s + Tree_end, 2); },
     -FDT_ERR_BADSTRUCTURE, Tree_end, "token outside the root node or after its end"},
    {"a second root", [](uint8_t *s) { Bytes::put_be32(s + Tree_end, 1); },
     -FDT_ERR_BADSTRUCTURE, Tree_end, "token outside the root node or after its end"},
    {"unknown token", [](uint8_t *s) { Bytes::put_be32(s + Root_end, 7); },
     -FDT_ERR_BADSTRUCTURE, Root_end, "unknown token"},
    // A node begun in the block's last eight bytes, where a token's twelve
    // cannot be read: its name is looked for in the bytes left.
    {"node with a short name at the block's end",
     [](uint8_t *s) {
       Bytes::put_be32(s + Root_end, 1);
       Bytes::put_be32(s + Tree_end, 0x61000000);
     },
     -FDT_ERR_TRUNCATED, Tree_end + 4, "token past the structure block"},
    {"node whose name runs to the block's end",
     [](uint8_t *s) {
       Bytes::put_be32(s + Root_end, 1);
       Bytes::put_be32(s + Tree_end, 0x61616161);
     },
     -FDT_ERR_TRUNCATED, Root_end, "node name past the structure block"},
    // The root closes before the memory node, whose name becomes no-ops:
    // its property would lie outside every node, and the first no-op after
    // the root's end already stops the walk.
    {"property outside every node",
     [](uint8_t *s) {
       Bytes::put_be32(s + Memory_node, 2);
       for (uint32_t at = Memory_node + 4; at < Property; at += 4)
         Bytes::put_be32(s + at, 4);
     },
     -FDT_ERR_BADSTRUCTURE, Memory_node + 4, "token outside the root node or after its end"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Small_tree t(17, 16);
    uint8_t *const s = reinterpret_cast<uint8_t *>(t.buf) + fdt_off_dt_struct(t.buf);
    ASSERT_EQ(Bytes::be32(s + Property), 3u);
    ASSERT_EQ(Bytes::be32(s + Tree_end), 9u);
    c.damage(s);
    Console_capture cap;
    Dt dt;
    dt.init(t.buf);
    EXPECT_FALSE(dt.have_fdt());
    char want[96];
    snprintf(want, sizeof want, "DT: FDT sanity check failed: %s (%d)\n", fdt_strerror(c.rc), c.rc);
    EXPECT_EQ(cap.text(), want);
    Parse_error const e = dt.check_tree(t.buf);
    EXPECT_TRUE(e);
    EXPECT_EQ(e.offset, fdt_off_dt_struct(t.buf) + c.at);
    EXPECT_STREQ(e.what, c.why);
  }
}

TEST(Dt_regression, NodeNameCutByTheBlockEndIsRefused)
{
  Small_tree t(17, 16);
  // The structure block ends inside the memory node's name.
  fdt_set_size_dt_struct(t.buf, Memory_node + 6);
  Console_capture cap;
  Dt dt;
  dt.init(t.buf);
  EXPECT_FALSE(dt.have_fdt());
  EXPECT_EQ(cap.text(), "DT: FDT sanity check failed: FDT_ERR_TRUNCATED (-8)\n");
}

// The fuzzer's inputs, kept byte for byte: both are refused, and init
// returns (the second one made libfdt's full check loop).
TEST(Dt_regression, KeptFuzzInputsAreRefused)
{
  for (char const *name : {"dt-read-cells-past-end.dtb", "dt-negative-property-length.dtb"}) {
    SCOPED_TRACE(name);
    Dt_blob blob(std::string(ZO_FUZZ_REGRESSION_DIR "/dt_fuzz/") + name);
    ASSERT_LE(fdt_totalsize(blob.data()), blob.size());
    Console_capture cap;
    Dt dt;
    dt.init(blob.data());
    EXPECT_FALSE(dt.have_fdt());
    EXPECT_EQ(cap.text(), "DT: FDT sanity check failed: FDT_ERR_TRUNCATED (-8)\n");
  }
}

} // namespace
