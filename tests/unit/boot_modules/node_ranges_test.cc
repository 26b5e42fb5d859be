// Node selection by the "nodes" attribute.
#include "boot_modules/boot_modules_image_mode.h"
#include "boot_modules/node_ranges.h"
#include "support/boot_image_builder.h"
#include "support/elf_builder.h"
#include "support/module_env.h"

namespace {

// Places a one-module boot image, reads the module's attributes back and checks which node numbers
// selects_node accepts. Nodes 0, 2 and 5 probe each table value. The console text is checked
// beside the result, since a bad token and a plain mismatch both return false.
struct Node_ranges : Module_env {};

TEST_F(Node_ranges, TableOfValues)
{
  enum : char { Sel = 'y', No = 'n', Msg = 'm' };
  // bad: the token the message shows (%.*s stops at a NUL).
  struct Case { char const *value; bool absent; size_t len; char node0, node2, node5;
                char const *bad = ""; };
  // Tokens count from left to right until one matches: with "0:x" node 0 is selected silently,
  // while nodes 2 and 5 reach the "x" and get the message.
  Case const cases[] = {
    {"", true, 0, Sel, Sel, Sel},
    {"", false, 0, Sel, Sel, Sel},
    {"2", false, 1, No, Sel, No},
    {"0-3", false, 3, Sel, Sel, No},
    {"1:4-6", false, 5, No, No, Sel},
    {"-2", false, 2, Sel, Sel, No},
    {"3-1", false, 3, No, No, No},
    {"2:", false, 2, No, Sel, No},
    {"2:\0" "5", false, 4, No, Sel, No},      // ':' then NUL ends the list
    {"2\0", false, 2, Msg, Msg, Msg, "2"},         // any other NUL spoils its token
    {"1-2x", false, 4, Msg, Msg, Msg, "1-2x"},
    {"x", false, 1, Msg, Msg, Msg, "x"},
    {"0:x", false, 3, Sel, Msg, Msg, "x"},
    {"4294967298", false, 10, No, Sel, No},     // wraps to 2
  };
  for (Case const &c : cases) {
    // The explicit length keeps embedded NULs: "2:\0" "5" stays four bytes, where the pointer
    // alone would give "2:".
    std::string const value(c.value, c.len);
    SCOPED_TRACE(c.absent ? "(absent)" : value);
    Boot_image_builder b;
    std::vector<Boot_image::Attr> attrs = {{"other", "9"}};
    if (!c.absent) {
      attrs.push_back({"nodes", value});
      // With "2" as the first value, node 5 would wrongly be selected if this entry counted.
      attrs.push_back({"nodes", "5"});  // a later entry is never looked at
    }
    b.module(Mod_kind::Zeltor, "z", pattern_bytes(8), "", attrs);
    b.place(Load_addr, Info_addr, Area_addr);
    Byte_view const entries = Boot_image_area::attrs(0);

    std::pair<unsigned, char> const expect[] = {{0, c.node0}, {2, c.node2}, {5, c.node5}};
    for (auto [node, want] : expect) {
      // Drops the previous node's message, so that the text compared below belongs to this call
      // alone.
      cap.clear();
      EXPECT_EQ(selects_node(entries, node), want == Sel) << "node " << node;
      EXPECT_EQ(cap.text(), want == Msg ? std::string("Invalid 'nodes' range: ") + c.bad + "\n" : "")
        << "node " << node;
    }
  }
}

TEST_F(Node_ranges, ModuleWithoutBlockIsSelectedEverywhere)
{
  Boot_image_builder b;
  // No attributes are passed at all, unlike the absent case above, which still carries an
  // unrelated entry.
  b.module(Mod_kind::Zeltor, "z", pattern_bytes(8));
  b.place(Load_addr, Info_addr, Area_addr);
  EXPECT_TRUE(selects_node(Boot_image_area::attrs(0), 0));
  EXPECT_TRUE(selects_node(Boot_image_area::attrs(0), 12345));
}

} // namespace
