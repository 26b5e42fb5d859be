// The node list and property index the tree keeps from its walk at init:
// every look-up answers as libfdt's own walk does, on trees that fit the
// list's own entries (to the last one), on trees too big for them, which
// walk the tree, and on trees whose structure block may hold more than the
// own entries, which take their list from the room they are given.
#include "dt/dt.h"
#include "support/dt_blob.h"
#include "support/recording_uart.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <string.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// A root with `wide` children (names alternating "dev@N" and "bus@N", the
// buses holding one "leaf" each), "cpus" and "psci" among them, and a chain
// of `deep` nested nodes; compatibles "zo,dev", "zo,leaf" and "zo,last".
// Each bus has a property after its leaf, which libfdt's look-ups do not see;
// "psci" holds `props` properties.
std::vector<uint64_t> make_tree(int wide, int deep, int props)
{
  std::vector<uint64_t> buf(1 << 17);
  void *const t = buf.data();
  size_t const size = buf.size() * sizeof(buf[0]);
  EXPECT_EQ(fdt_create(t, static_cast<int>(size)), 0);
  EXPECT_EQ(fdt_finish_reservemap(t), 0);
  EXPECT_EQ(fdt_begin_node(t, ""), 0);
  for (int i = 0; i < wide; ++i) {
    bool const bus = i % 2;
    EXPECT_EQ(fdt_begin_node(t, ((bus ? "bus@" : "dev@") + std::to_string(i)).c_str()), 0);
    if (!bus)
      EXPECT_EQ(fdt_property_string(t, "compatible", "zo,dev"), 0);
    else {
      EXPECT_EQ(fdt_begin_node(t, "leaf"), 0);
      EXPECT_EQ(fdt_property(t, "compatible", "x,y\0zo,leaf", 12), 0);
      EXPECT_EQ(fdt_end_node(t), 0);
      EXPECT_EQ(fdt_property_string(t, "late", "after the leaf"), 0);
    }
    EXPECT_EQ(fdt_end_node(t), 0);
  }
  EXPECT_EQ(fdt_begin_node(t, "cpus"), 0);
  EXPECT_EQ(fdt_end_node(t), 0);
  for (int i = 0; i < deep; ++i)
    EXPECT_EQ(fdt_begin_node(t, ("n" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(fdt_property_string(t, "compatible", "zo,last"), 0);
  for (int i = 0; i < deep; ++i)
    EXPECT_EQ(fdt_end_node(t), 0);
  EXPECT_EQ(fdt_begin_node(t, "psci"), 0);
  for (int i = 0; i < props; ++i)
    EXPECT_EQ(fdt_property_u32(t, ("p" + std::to_string(i)).c_str(), i), 0);
  EXPECT_EQ(fdt_end_node(t), 0);
  EXPECT_EQ(fdt_end_node(t), 0);
  EXPECT_EQ(fdt_finish(t), 0);
  return buf;
}

struct Shape
{
  char const *name;
  int wide;
  int deep;
  int props;
  // Bytes of room for the list beside its own entries, whether it is to
  // take it, and whether the tree gets the list at all.
  size_t room;
  bool takes_room;
  bool listed;
};

class Dt_node_list : public ::testing::TestWithParam<Shape>
{};

TEST_P(Dt_node_list, LookUpsAnswerAsLibfdt)
{
  Console_capture cap;
  std::vector<uint64_t> buf = make_tree(GetParam().wide, GetParam().deep, GetParam().props);
  void const *const t = buf.data();
  std::vector<uint8_t> room(GetParam().room + 1);
  Dt dt;
  dt.init(t, Byte_span(room.data() + 1, GetParam().room));
  ASSERT_TRUE(dt.have_fdt()) << cap.text();
  // The list takes the top of the room, aligned, or none of it.
  EXPECT_EQ(dt.has_node_list(), GetParam().listed);
  Byte_span const taken = dt.list_room();
  EXPECT_EQ(taken.size() != 0, GetParam().takes_room);
  if (taken.size()) {
    EXPECT_EQ(taken.addr() % 8, 0u);
    EXPECT_GE(taken.addr(), reinterpret_cast<uint64_t>(room.data() + 1));
    EXPECT_LE(taken.addr() + taken.size(), reinterpret_cast<uint64_t>(room.data() + 1) + GetParam().room);
    EXPECT_GT(taken.addr() + taken.size() + 8, reinterpret_cast<uint64_t>(room.data() + 1) + GetParam().room);
  }

  // Parents asked for in tree order, then backwards (a tree without the
  // list steps on from the child asked about last only going forwards).
  std::vector<int> offsets;
  for (int off = 0, depth = 0; off >= 0 && depth >= 0; off = fdt_next_node(t, off, &depth)) {
    offsets.push_back(off);
    EXPECT_EQ(dt.parent(Dt::Node(dt, off)).offset(), fdt_parent_offset(t, off)) << off;
  }
  for (size_t i = offsets.size(); i-- > 0;)
    EXPECT_EQ(dt.parent(Dt::Node(dt, offsets[i])).offset(), fdt_parent_offset(t, offsets[i]))
        << offsets[i];
  EXPECT_EQ(offsets.size(),
            static_cast<size_t>(1 + GetParam().wide + GetParam().wide / 2 + 1 + GetParam().deep + 1));

  // Every property of every node, and names no node has, by value and
  // length.
  int props = 0;
  for (int off = 0, depth = 0; off >= 0 && depth >= 0; off = fdt_next_node(t, off, &depth)) {
    std::vector<std::string> names = {"late", "missing", "compatibl", "compatible\n"};
    int p;
    fdt_for_each_property_offset(p, t, off) {
      char const *name = nullptr;
      fdt_getprop_by_offset(t, p, &name, nullptr);
      names.push_back(name);
      ++props;
    }
    for (std::string const &n : names) {
      int want_len = -1;
      void const *const want = fdt_getprop(t, off, n.c_str(), &want_len);
      Read<Byte_view> const got = Dt::Node(dt, off).prop(n.c_str());
      EXPECT_EQ(got.ok(), want != nullptr) << off << " " << n;
      if (want) {
        EXPECT_EQ(got.value().data(), want) << off << " " << n;
        EXPECT_EQ(got.value().size(), static_cast<uint64_t>(want_len)) << off << " " << n;
      }
    }
  }
  EXPECT_EQ(props, GetParam().wide / 2 * 1 + (GetParam().wide + 1) / 2 + (GetParam().deep > 0)
                       + GetParam().props);

  // The nodes that have a property of a name, in tree order, each with the
  // value libfdt's look-up gives, and the walk stops where pred says so.
  // The last name of the strings block among them, where no whole word
  // of it can be read.
  std::vector<std::string> searched = {"compatible", "late", "missing"};
  if (GetParam().props > 0)
    searched.push_back("p" + std::to_string(GetParam().props - 1));
  for (std::string const &name : searched) {
    char const *const n = name.c_str();
    std::vector<std::pair<int, void const *>> want, got;
    for (int off = 0, depth = 0; off >= 0 && depth >= 0; off = fdt_next_node(t, off, &depth))
      if (void const *v = fdt_getprop(t, off, n, nullptr))
        want.push_back({off, v});
    Dt::Node const none = dt.find_node_with_prop(n, [&](Dt::Node node, Byte_view v) {
      got.push_back({node.offset(), v.data()});
      return false;
    });
    EXPECT_FALSE(none.is_valid()) << n;
    EXPECT_EQ(got, want) << n;
    got.clear();
    dt.visit_nodes_with_prop(n, [&](Dt::Node node, Byte_view v) {
      got.push_back({node.offset(), v.data()});
    });
    EXPECT_EQ(got, want) << n;
    if (want.size() >= 2) {
      int seen = 0;
      Dt::Node const second =
          dt.find_node_with_prop(n, [&](Dt::Node, Byte_view) { return ++seen == 2; });
      EXPECT_EQ(second.offset(), want[1].first) << n;
    }
  }

  std::vector<std::string> paths = {"/cpus", "/psci", "/dev", "/bus", "/bus@1", "/dev@0",
                                    "/dev@1", "/n0", "/cpu", "/cpus@0", "/", "/bus@1/leaf",
                                    "/missing", "//cpus"};
  if (GetParam().wide > 2)
    paths.push_back("/dev@" + std::to_string(GetParam().wide - 2));
  for (std::string const &p : paths)
    EXPECT_EQ(dt.node_by_path(p.c_str()).offset(), fdt_path_offset(t, p.c_str())) << p;

  for (char const *c : {"zo,dev", "zo,leaf", "zo,last", "x,y", "zo", "missing"})
    EXPECT_EQ(dt.node_by_compatible(c).offset(), fdt_node_offset_by_compatible(t, -1, c)) << c;
  if (GetParam().deep > 0) {
    EXPECT_GE(dt.node_by_compatible("zo,last").offset(), 0);
  }
  EXPECT_EQ(cap.text(), "");
}

// A name in the strings block's last bytes, where no whole word of it can
// be read, is found as any other: libfdt writes its first name last.
TEST(Dt_node_list, FindsTheLastNameOfTheStringsBlock)
{
  std::vector<uint64_t> buf(512);
  void *const t = buf.data();
  ASSERT_EQ(fdt_create(t, static_cast<int>(buf.size() * sizeof(buf[0]))), 0);
  ASSERT_EQ(fdt_finish_reservemap(t), 0);
  ASSERT_EQ(fdt_begin_node(t, ""), 0);
  ASSERT_EQ(fdt_begin_node(t, "a"), 0);
  ASSERT_EQ(fdt_property_u32(t, "v", 1), 0);
  ASSERT_EQ(fdt_end_node(t), 0);
  ASSERT_EQ(fdt_begin_node(t, "b"), 0);
  ASSERT_EQ(fdt_property_u32(t, "w", 2), 0);
  ASSERT_EQ(fdt_property_u32(t, "v", 3), 0);
  ASSERT_EQ(fdt_end_node(t), 0);
  ASSERT_EQ(fdt_end_node(t), 0);
  ASSERT_EQ(fdt_finish(t), 0);
  ASSERT_EQ(fdt_string(t, fdt_size_dt_strings(t) - 2), std::string("v"));
  Dt dt;
  dt.init(t);
  ASSERT_TRUE(dt.has_node_list());
  std::vector<int> found;
  dt.find_node_with_prop("v", [&](Dt::Node n, Byte_view) {
    found.push_back(n.offset());
    return false;
  });
  EXPECT_EQ(found, (std::vector<int>{fdt_path_offset(t, "/a"), fdt_path_offset(t, "/b")}));
  EXPECT_TRUE(dt.node_by_path("/b").prop("v").ok());
}

// A visit of every node with a property finds where the strings block
// holds the name first. A hostile block may hold it at several offsets, or
// as the tail of a longer string, each named by some property: the visit
// sees every one of them, as libfdt's look-up does, and none of the
// properties whose name merely starts with it or ends in it.
TEST(Dt_node_list, VisitsANameHeldAtSeveralOffsets)
{
  std::vector<uint64_t> buf(512);
  void *const t = buf.data();
  ASSERT_EQ(fdt_create(t, static_cast<int>(buf.size() * sizeof(buf[0]))), 0);
  ASSERT_EQ(fdt_finish_reservemap(t), 0);
  ASSERT_EQ(fdt_begin_node(t, ""), 0);
  ASSERT_EQ(fdt_property_string(t, "xdevice_type", "not it"), 0);
  for (char const *n : {"a", "b", "c", "d"}) {
    ASSERT_EQ(fdt_begin_node(t, n), 0);
    ASSERT_EQ(fdt_property_string(t, "device_typex", "not it"), 0);
    ASSERT_EQ(fdt_property_string(t, "device_type", n), 0);
    ASSERT_EQ(fdt_end_node(t), 0);
  }
  ASSERT_EQ(fdt_end_node(t), 0);
  ASSERT_EQ(fdt_finish(t), 0);

  // A second copy of the name at the strings block's end (the tree's end
  // too, as libfdt writes it), named by "b"'s property; "c"'s names the
  // tail of "xdevice_type".
  auto *const bytes = reinterpret_cast<uint8_t *>(t);
  uint32_t const strings = fdt_off_dt_strings(t), size = fdt_size_dt_strings(t);
  ASSERT_EQ(fdt_totalsize(t), strings + size);
  char const copy[] = "device_type";
  memcpy(bytes + strings + size, copy, sizeof copy);
  fdt_set_size_dt_strings(t, size + sizeof copy);
  fdt_set_totalsize(t, strings + size + sizeof copy);
  auto rename = [&](char const *node, uint32_t nameoff) {
    int const off = fdt_path_offset(t, node);
    int const prop = fdt_next_property_offset(t, fdt_first_property_offset(t, off));
    ASSERT_GE(prop, 0);
    // The name's offset follows the token and the value's length.
    fdt32_t const be = cpu_to_fdt32(nameoff);
    memcpy(bytes + fdt_off_dt_struct(t) + prop + 8, &be, sizeof be);
  };
  uint32_t xname = 0;
  for (uint32_t o = 0; o + 13 <= size; ++o)
    if (!memcmp(bytes + strings + o, "xdevice_type", 13))
      xname = o;
  rename("/b", size);
  rename("/c", xname + 1);
  ASSERT_EQ(fdt_check_full(t, fdt_totalsize(t)), 0);

  std::vector<int> want;
  for (int off = 0, depth = 0; off >= 0 && depth >= 0; off = fdt_next_node(t, off, &depth))
    if (fdt_getprop(t, off, "device_type", nullptr))
      want.push_back(off);
  ASSERT_EQ(want.size(), 4u);
  Dt dt;
  dt.init(t);
  ASSERT_TRUE(dt.has_node_list());
  std::vector<int> got;
  std::string values;
  dt.visit_nodes_with_prop("device_type", [&](Dt::Node n, Byte_view v) {
    got.push_back(n.offset());
    values += reinterpret_cast<char const *>(v.data());
  });
  EXPECT_EQ(got, want);
  EXPECT_EQ(values, "abcd");
}

// The visit compares the properties' name offsets several at a time: a
// property is found at any place among the others, with any number after
// it, and the list's last one too.
TEST(Dt_node_list, VisitFindsAPropertyAtAnyPlaceOfTheList)
{
  for (int before = 0; before < 20; ++before)
    for (int after : {0, 1, 7, 9}) {
      SCOPED_TRACE(std::to_string(before) + " before, " + std::to_string(after) + " after");
      std::vector<uint64_t> buf(1024);
      void *const t = buf.data();
      ASSERT_EQ(fdt_create(t, static_cast<int>(buf.size() * sizeof(buf[0]))), 0);
      ASSERT_EQ(fdt_finish_reservemap(t), 0);
      ASSERT_EQ(fdt_begin_node(t, ""), 0);
      ASSERT_EQ(fdt_begin_node(t, "a"), 0);
      for (int i = 0; i < before; ++i)
        ASSERT_EQ(fdt_property_u32(t, ("f" + std::to_string(i)).c_str(), i), 0);
      ASSERT_EQ(fdt_property_u32(t, "want", 1), 0);
      ASSERT_EQ(fdt_end_node(t), 0);
      ASSERT_EQ(fdt_begin_node(t, "b"), 0);
      for (int i = 0; i < after; ++i)
        ASSERT_EQ(fdt_property_u32(t, ("g" + std::to_string(i)).c_str(), i), 0);
      ASSERT_EQ(fdt_end_node(t), 0);
      ASSERT_EQ(fdt_end_node(t), 0);
      ASSERT_EQ(fdt_finish(t), 0);
      Dt dt;
      dt.init(t);
      ASSERT_TRUE(dt.has_node_list());
      std::vector<int> got;
      dt.visit_nodes_with_prop("want", [&](Dt::Node n, Byte_view) { got.push_back(n.offset()); });
      EXPECT_EQ(got, std::vector<int>{fdt_path_offset(t, "/a")});
    }
}

// make_tree's nodes besides the wide ones and their leaves: the root,
// "cpus", "psci" and the chain.
constexpr int Few_nodes = 3;
// A tree of Few_nodes nodes with this many properties in "psci" fills the
// own entries to the last: one more does not fit.
constexpr int Filling_props = Dt::own_list_entries() - 2 * (Few_nodes + 1) - 1;

INSTANTIATE_TEST_SUITE_P(
  Shapes, Dt_node_list,
  ::testing::Values(Shape{"Small", 6, 3, 0, 0, false, true},
                    // More nodes than 512 or deeper than 32 levels, but
                    // fewer properties: the own entries hold them.
                    Shape{"Wide", 600, 2, 0, 0, false, true},
                    Shape{"Deep", 4, 40, 0, 0, false, true},
                    Shape{"TooWide", 1400, 2, 0, 0, false, false},
                    Shape{"TooManyProps", 4, 2, 4200, 0, false, false},
                    Shape{"FillsTheOwnEntries", 0, 0, Filling_props, 0, false, true},
                    Shape{"OnePropertyPastTheOwnEntries", 0, 0, Filling_props + 1, 0, false,
                          false},
                    // With room: a structure block that may hold more than
                    // the own entries takes it before the walk.
                    Shape{"SmallWithRoom", 6, 3, 0, 1 << 20, false, true},
                    Shape{"DeepWithRoom", 4, 40, 0, 1 << 20, false, true},
                    Shape{"WideWithRoom", 600, 2, 0, 1 << 20, true, true},
                    Shape{"TooWideWithRoom", 1400, 2, 0, 1 << 20, true, true},
                    Shape{"TooManyPropsWithRoom", 4, 2, 4200, 1 << 20, true, true},
                    Shape{"TooWideRoomTooSmall", 1400, 2, 0, 4096, false, false}),
  [](auto const &info) { return std::string(info.param.name); });

} // namespace
