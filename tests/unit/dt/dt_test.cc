// Device-tree access: the check at init, node look-ups, properties, "reg"
// decoding and translation through "ranges", and every prefix and message.
#include "dt/dt.h"
#include "support/dt_blob.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>
#include <libfdt.h>

namespace {

std::string fixture(char const *name) { return std::string(ZO_DT_FIXTURE_DIR "/") + name; }

struct Dt_access : ::testing::Test
{
  Test_platform platform;
  Platform_scope scope{&platform};
  // The blob comes before dt and so outlives it, which matters because dt works on the blob's own
  // bytes.
  Dt_blob blob{fixture("access.dtb")};
  Dt dt;
  Console_capture cap;

  void SetUp() override
  {
    // The capture already runs here, so a refused tree shows its reason in the failure. Clearing
    // it afterwards lets each test compare against its own output alone.
    dt.init(blob.data());
    ASSERT_TRUE(dt.have_fdt()) << cap.text();
    cap.clear();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // look-up the test goes on with an invalid node.
  Dt::Node node(char const *path)
  {
    Dt::Node n = dt.node_by_path(path);
    EXPECT_TRUE(n.is_valid()) << path;
    return n;
  }
};

TEST(Dt_init, GoodTreeIsKeptSilently)
{
  Console_capture cap;
  Dt_blob blob(fixture("access.dtb"));
  Dt dt;
  dt.init(blob.data());
  // The same pointer, not equal contents: the tree is used in place and not copied.
  EXPECT_EQ(dt.fdt(), blob.data());
  EXPECT_EQ(dt.size(), blob.size());
  EXPECT_EQ(cap.text(), "");
}

TEST(Dt_init, NullTreeLeavesNoTreeAndNoMessage)
{
  Console_capture cap;
  Dt dt;
  dt.init(nullptr);
  EXPECT_FALSE(dt.have_fdt());
  EXPECT_EQ(dt.size(), 0u);
  // Without a tree the look-ups can still be called, and they answer with an invalid node or ~0.
  EXPECT_FALSE(dt.node_by_path("/").is_valid());
  EXPECT_FALSE(dt.node_by_compatible("qemu,fw-cfg-mmio").is_valid());
  EXPECT_EQ(dt.cpu_release_addr(), ~0ull);
  EXPECT_EQ(cap.text(), "");
}

TEST(Dt_init, BrokenTreesAreRefusedWithLibfdtReason)
{
  struct Case { char const *what; void (*damage)(uint8_t *, Dt_blob &); char const *out; };
  // The header is big-endian: bytes 4 to 7 hold the total size, which becomes 0x40, or 64 bytes.
  // In the last case the low byte of the first tag changes, so the begin-node tag 1 reads as 0x7f.
  Case const cases[] = {
    {"bad magic", [](uint8_t *b, Dt_blob &) { b[0] ^= 0xff; },
     "DT: FDT sanity check failed: FDT_ERR_BADMAGIC (-9)\n"},
    {"total size smaller than its blocks", [](uint8_t *b, Dt_blob &) { b[4] = b[5] = b[6] = 0; b[7] = 0x40; },
     "DT: FDT sanity check failed: FDT_ERR_TRUNCATED (-8)\n"},
    // The header is sound; the first tag of the structure block is not.
    {"broken structure block",
     [](uint8_t *b, Dt_blob &) { uint32_t off = fdt_off_dt_struct(b); b[off + 3] = 0x7f; },
     "DT: FDT sanity check failed: FDT_ERR_BADSTRUCTURE (-11)\n"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Console_capture cap;
    // Each case damages the bytes in place, so each one needs a newly loaded blob.
    Dt_blob blob(fixture("access.dtb"));
    c.damage(blob.bytes(), blob);
    Dt dt;
    dt.init(blob.data());
    EXPECT_FALSE(dt.have_fdt());
    EXPECT_EQ(cap.text(), c.out);
  }
}

TEST(Dt_init, NoTreeStopsPlatformsThatNeedOne)
{
  Test_platform platform;
  Platform_scope scope(&platform);
  Console_capture cap;
  Dt dt;
  // This Dt never saw init, which leaves it in the same state as one without a tree.
  EXPECT_TRUE(ends_in_reboot([&] { dt.check_for_dt(); }));
  EXPECT_EQ(cap.text(), "This platform needs a device tree, please provide one.\n" + reboot_prompt());
}

TEST_F(Dt_access, LooksNodesUpByPathAndCompatible)
{
  // In libfdt the root is the node at offset 0, so 0 is a valid answer and only negative offsets
  // mean failure.
  EXPECT_EQ(dt.node_by_path("/").offset(), 0);
  EXPECT_FALSE(dt.node_by_path("/absent").is_valid());

  // The second entry of a compatible list counts as well as the first.
  Dt::Node s = dt.node_by_compatible("zo,second");
  ASSERT_TRUE(s.is_valid());
  EXPECT_EQ(s.offset(), node("/strings").offset());
  EXPECT_TRUE(s.stringlist_has("compatible", "zo,first"));
  // "zo,sec" is only the start of "zo,second"; entries of the list match as whole strings.
  EXPECT_FALSE(s.stringlist_has("compatible", "zo,sec"));
  EXPECT_FALSE(dt.node_by_compatible("zo,absent").is_valid());
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Dt_access, StatusDecidesWhetherANodeIsEnabled)
{
  struct Case { char const *path; bool enabled; char const *out; };
  // A node without "status" counts as enabled, and so does one whose string has no terminator,
  // though that one is reported. Its message ends without a newline.
  Case const cases[] = {
    {"/direct@1000", true, ""},
    {"/status-ok", true, ""},
    {"/status-disabled", false, ""},
    {"/status-none", true, ""},
    {"/status-unterminated", true,
     "DT[status-unterminated]: Property 'status' does not hold a valid string."},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.path);
    cap.clear();
    EXPECT_EQ(node(c.path).is_enabled(), c.enabled);
    EXPECT_EQ(cap.text(), c.out);
  }
}

TEST_F(Dt_access, PropertiesAreViewsOfTheirBytesAndStringsMustBeTerminated)
{
  Byte_view v;
  ASSERT_TRUE(node("/triple").prop("value").get(v));
  // Three cells of four bytes. be32 takes a byte offset, so 8 reads the third cell.
  EXPECT_EQ(v.size(), 12u);
  EXPECT_EQ(v.be32(8).value(), 3u);
  EXPECT_FALSE(node("/triple").prop("absent").ok());
  // A default-made node belongs to no tree, yet asking it for a property gives a failed read.
  EXPECT_FALSE(Dt::Node().prop("value").ok());

  EXPECT_STREQ(node("/status-disabled").get_prop_str("status"), "disabled");
  EXPECT_EQ(node("/status-none").get_prop_str("status"), nullptr);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Dt_access, NodePrefixNamesRootNodeOrOffset)
{
  node("/").log("a %d\n", 1);
  node("/bus-map/inside@100").log("b\n");
  // Offset 3 is not a multiple of four, so no node can start there. With no name to read, the
  // prefix falls back to the offset.
  Dt::Node(dt, 3).log("c\n");
  Dt::log("d %s\n", "e");
  EXPECT_EQ(cap.text(), "DT[/]: a 1\nDT[inside@100]: b\nDT[@3]: c\nDT: d e\n");
}

TEST_F(Dt_access, RegValuesAreTranslatedToTheRootAddressSpace)
{
  struct Case { char const *path; bool ok; uint64_t addr, size; char const *out; };
  // An empty "ranges" keeps the address, while a missing one ends the translation without a
  // message. Going by the unit addresses, bus-map moves 0x100 to 0x9000100, a shift of 0x9000000.
  // The nested device climbs through two buses: 0x10 becomes 0x210 in bus-map and then 0x9000210.
  Case const cases[] = {
    {"/direct@1000", true, 0x1000, 0x100, ""},
    {"/bus-empty/dev@100", true, 0x100, 0x10, ""},
    {"/bus-none/dev@100", false, 0, 0, ""},
    {"/bus-map/inside@100", true, 0x9000100, 0x10, ""},
    {"/bus-map/partial@ff8", false, 0, 0, ""},
    {"/bus-map/second@10010", true, 0x100000010, 0x20, ""},
    {"/bus-map/outside@5000", false, 0, 0, ""},
    {"/bus-map/nested/dev@10", true, 0x9000210, 0x8, ""},
    {"/bus-bad-ranges/dev@0", false, 0, 0, "DT[bus-bad-ranges]: Unexpected ranges property size.\n"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.path);
    cap.clear();
    Dt::Node n = node(c.path);
    Dt::Node parent = n.parent();
    Dt::Array_prop<2> reg;
    // get_reg only splits the property by the parent's cell counts, so it succeeds even for the
    // nodes whose address cannot be translated. The translation happens in get_reg_val below.
    ASSERT_TRUE(n.get_reg(parent, &reg));
    ASSERT_EQ(reg.elements(), 1u);
    uint64_t a = 0, s = 0;
    EXPECT_EQ(dt.get_reg_val(parent, reg, 0, &a, &s), c.ok);
    // On failure the outputs are not looked at, so the test promises nothing about their values.
    if (c.ok) {
      EXPECT_EQ(a, c.addr);
      EXPECT_EQ(s, c.size);
    }
    EXPECT_EQ(cap.text(), c.out);
  }
}

TEST_F(Dt_access, RegOfTwoAddressCellsAndOneSizeCell)
{
  Dt::Node six = node("/cells-2-1/six");
  Dt::Array_prop<2> reg;
  ASSERT_TRUE(six.get_reg(six.parent(), &reg));
  // Two address cells and one size cell make an element of three cells. In get the first index
  // picks the element and the second the field: field 0 joins the cells 0x1 and 0x2000 into
  // 0x100002000.
  EXPECT_EQ(reg.elem_size, 3u);
  ASSERT_EQ(reg.elements(), 2u);
  EXPECT_EQ(reg.get(1, 0), 0x100002000u);
  EXPECT_EQ(reg.get(1, 1), 0x20u);

  // The bus has no "ranges", so nothing below it translates; the element
  // index is checked before that.
  uint64_t a = 0;
  // With two elements, index 2 is the first one out of range. Here that is a plain false, whereas
  // reg.get asserts.
  EXPECT_FALSE(dt.get_reg_val(six.parent(), reg, 2, &a, nullptr));
  EXPECT_FALSE(dt.get_reg_val(six.parent(), reg, 0, &a, nullptr));

  Dt::Node seven = node("/cells-2-1/seven");
  // Seven cells do not divide into elements of three, so the call fails, but the length has been
  // stored by then.
  EXPECT_FALSE(seven.get_reg(seven.parent(), &reg));
  EXPECT_EQ(reg.len, 7u);

  // The parent supplies the cell counts, so an invalid parent makes decoding fail. None of the
  // failures in this test prints a message.
  EXPECT_FALSE(six.get_reg(Dt::Node(dt, -1), &reg));
  EXPECT_FALSE(node("/status-none").get_reg(node("/"), &reg));
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Dt_access, MoreThanTwoCellsAreRefused)
{
  Dt::Node n = node("/cells-3-1/dev");
  Dt::Array_prop<2> reg;
  EXPECT_FALSE(n.get_reg(n.parent(), &reg));
  // The prefix names the parent, since the cell counts belong to the bus and not to the device.
  EXPECT_EQ(cap.text(), "DT[cells-3-1]: Unsupported value for address/size cells: 3/1\n");
}

TEST_F(Dt_access, ReadCellsKeepsTheLastTwoOfThreeAndStaysInsideTheView)
{
  Byte_view v;
  ASSERT_TRUE(node("/triple").prop("value").get(v));
  // The second argument is a byte offset, the third a number of cells. The cells are 1, 2 and 3,
  // so two cells from offset 0 give 1 << 32 | 2, and from offset 4 they give 2 << 32 | 3.
  EXPECT_EQ(Dt::read_cells(v, 0, 2).value(), 0x100000002u);
  EXPECT_EQ(Dt::read_cells(v, 4, 2).value(), 0x200000003u);
  EXPECT_EQ(cap.text(), "");
  // Three cells are 12 bytes and do not fit into 64 bits. The first cell is lost, and the value is
  // the same as that of the last two.
  EXPECT_EQ(Dt::read_cells(v, 0, 3).value(), 0x200000003u);
  EXPECT_EQ(cap.text(), "DT: Cell size 12 larger than provided storage type 8!\n");
  cap.clear();
  // Cells past the view's end are not read, whatever follows it in the tree.
  EXPECT_FALSE(Dt::read_cells(v, 8, 2).ok());
  EXPECT_FALSE(Dt::read_cells(v.sub(0, 11), 0, 3).ok());
  // The offset is 2^64 - 4, so adding one cell of four bytes wraps to 0. A bounds check that
  // simply added the two would let this through.
  EXPECT_FALSE(Dt::read_cells(v, ~0ull - 3, 1).ok());
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Dt_access, ArrayIndicesOutOfRangeAreAssertions)
{
  Dt::Node n = node("/direct@1000");
  Dt::Array_prop<2> reg;
  ASSERT_TRUE(n.get_reg(n.parent(), &reg));
  // The property has one element of two fields, so field 2 and then element 1 are each the first
  // index out of range.
  EXPECT_TRUE(ends_in_reboot([&] { reg.get(0, 2); }));
  EXPECT_NE(cap.text().find("Assertion `cell < N' failed."), std::string::npos) << cap.text();
  // Drops the first assertion's text, so the next search sees only what the second call prints.
  cap.clear();
  EXPECT_TRUE(ends_in_reboot([&] { reg.get(1, 0); }));
  EXPECT_NE(cap.text().find("Assertion `element < elements()' failed."), std::string::npos)
      << cap.text();
}

} // namespace
