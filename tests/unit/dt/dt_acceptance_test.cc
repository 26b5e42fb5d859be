// Which trees the check at init takes: the same as libfdt's full check
// (fdt_check_full) on each tree of the table, and the look-ups work on
// what it takes. The trees are assembled token by token, so that no-ops,
// reservation entries and header versions go where a case needs them.
#include "dt/dt.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "support/recording_uart.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <string>
#include <vector>

namespace {

enum : uint32_t { Begin_node = 1, End_node = 2, Prop = 3, Nop = 4, End = 9 };

// A tree written from its tokens: header, reservation block, structure
// block, strings block, in that order and 8-byte aligned.
class Tree
{
public:
  Tree &begin(std::string const &name)
  {
    word(Begin_node);
    for (char c : name)
      _struct.push_back(static_cast<uint8_t>(c));
    _struct.push_back(0);
    pad();
    return *this;
  }
  Tree &end_node() { return word(End_node); }
  Tree &nop() { return word(Nop); }
  Tree &end() { return word(End); }
  Tree &prop(std::string const &name, std::string const &value)
  {
    word(Prop);
    word(static_cast<uint32_t>(value.size()));
    word(string_offset(name));
    _struct.insert(_struct.end(), value.begin(), value.end());
    pad();
    return *this;
  }
  Tree &reserve(uint64_t address, uint64_t size)
  {
    _reserved.push_back({address, size});
    return *this;
  }
  Tree &version(uint32_t v)
  {
    _version = v;
    return *this;
  }
  // Bytes after the strings that no name uses.
  Tree &strings_tail(std::string const &tail)
  {
    _tail = tail;
    return *this;
  }
  // Leave out the reservation block's closing entry: the block runs to the
  // tree's end.
  Tree &unended_reservations()
  {
    _unended = true;
    return *this;
  }

  std::vector<uint64_t> blob() const
  {
    std::vector<uint8_t> b(40);
    uint32_t off_rsv = 40;
    if (!_unended)
      reservations(b, true);
    uint32_t const off_struct = static_cast<uint32_t>(b.size());
    b.insert(b.end(), _struct.begin(), _struct.end());
    uint32_t const off_strings = static_cast<uint32_t>(b.size());
    std::string const strings = _strings + _tail;
    b.insert(b.end(), strings.begin(), strings.end());
    if (_unended) {
      // Last in the tree, and cut in the middle of the entry after them.
      while (b.size() % 8)
        b.push_back(0);
      off_rsv = static_cast<uint32_t>(b.size());
      reservations(b, false);
      b.resize(b.size() + 8);
    }
    uint32_t const fields[] = {0xd00dfeed, static_cast<uint32_t>(b.size()), off_struct,
                               off_strings, off_rsv, _version, 16, 0,
                               static_cast<uint32_t>(strings.size()),
                               // Version 16 has no structure-block size: the
                               // field is nothing to rely on.
                               _version >= 17 ? static_cast<uint32_t>(_struct.size()) : 0};
    for (unsigned i = 0; i < 10; ++i)
      Bytes::put_be32(b.data() + 4 * i, fields[i]);
    std::vector<uint64_t> words((b.size() + 7) / 8);
    memcpy(words.data(), b.data(), b.size());
    return words;
  }

private:
  Tree &word(uint32_t v)
  {
    uint8_t w[4];
    Bytes::put_be32(w, v);
    _struct.insert(_struct.end(), w, w + 4);
    return *this;
  }
  void pad()
  {
    while (_struct.size() % 4)
      _struct.push_back(0);
  }
  uint32_t string_offset(std::string const &name)
  {
    size_t const at = _strings.find(name + '\0');
    if (at != std::string::npos)
      return static_cast<uint32_t>(at);
    _strings += name + '\0';
    return static_cast<uint32_t>(_strings.size() - name.size() - 1);
  }
  void reservations(std::vector<uint8_t> &b, bool closed) const
  {
    for (auto const &e : _reserved)
      append64(b, e.first), append64(b, e.second);
    if (closed)
      b.resize(b.size() + 16);
  }
  static void append64(std::vector<uint8_t> &b, uint64_t v)
  {
    uint8_t w[8];
    Bytes::put_be64(w, v);
    b.insert(b.end(), w, w + 8);
  }

  std::vector<uint8_t> _struct;
  std::string _strings, _tail;
  std::vector<std::pair<uint64_t, uint64_t>> _reserved;
  uint32_t _version = 17;
  bool _unended = false;
};

// A root with a memory node and a "cpus" node holding one CPU; nop_at
// names the places where a no-op goes.
Tree board(std::string const &nop_at = "")
{
  auto nop = [&](char const *place, Tree &t) {
    if (nop_at == place)
      t.nop();
  };
  Tree t;
  nop("before the root", t);
  t.begin("");
  nop("first in the root", t);
  t.prop("#address-cells", std::string("\0\0\0\2", 4)).prop("#size-cells", std::string("\0\0\0\1", 4));
  nop("between properties", t);
  t.prop("model", std::string("zo,board\0", 9));
  nop("before the first sub-node", t);
  t.begin("memory@40000000").prop("device_type", std::string("memory\0", 7));
  nop("before a node's end", t);
  t.end_node();
  nop("between sub-nodes", t);
  t.begin("cpus").begin("cpu@0").prop("device_type", std::string("cpu\0", 4)).end_node();
  t.end_node();
  nop("before the root's end", t);
  t.end_node();
  nop("after the root's end", t);
  return t.end();
}

// depth nested nodes below the root, or wide children of it.
Tree deep(int depth)
{
  Tree t;
  t.begin("");
  for (int i = 0; i < depth; ++i)
    t.begin("n" + std::to_string(i)).prop("compatible", "zo,level" + std::to_string(i) + '\0');
  for (int i = 0; i < depth; ++i)
    t.end_node();
  return t.end_node().end();
}

Tree wide(int nodes, bool nop_first)
{
  Tree t;
  if (nop_first)
    t.nop();
  t.begin("");
  for (int i = 0; i < nodes; ++i)
    t.begin("dev@" + std::to_string(i)).prop("reg", std::string(8, '\1')).end_node();
  return t.end_node().end();
}

struct Case
{
  char const *what;
  Tree tree;
  bool taken;
  // libfdt takes it too; false only where the walk is stricter on purpose.
  bool libfdt_takes;
};

std::vector<Case> cases()
{
  std::vector<Case> c = {
    {"version 17", board(), true, true},
    {"version 16, no structure-block size", board().version(16), true, true},
    {"root alone", Tree().begin("").end_node().end(), true, true},
    {"reservation entries", board().reserve(0x48000000, 0x1000).reserve(0x50000000, 0x2000),
     true, true},
    {"reservation block without its end",
     board().reserve(0x48000000, 0x1000).unended_reservations(), false, false},
    {"properties after sub-nodes",
     Tree().begin("").begin("a").end_node().prop("late", "x").begin("b").prop("p", "").end_node()
         .prop("later", std::string("\0\0\0\1", 4)).end_node().end(),
     true, true},
    {"property value of 3 bytes and of none",
     Tree().begin("").prop("three", "abc").prop("none", "").end_node().end(), true, true},
    {"strings block ending in unused unterminated bytes", board().strings_tail("xyz"), true,
     true},
    {"root with a name", Tree().begin("root").end_node().end(), false, false},
    {"a second root", Tree().begin("").end_node().begin("").end_node().end(), false, false},
    {"a node closed twice", Tree().begin("").end_node().end_node().end(), false, false},
    {"a node never closed", Tree().begin("").begin("a").end_node().end(), false, false},
    {"nested 31 deep", deep(31), true, true},
    {"nested 200 deep (deeper than the node list)", deep(200), true, true},
    {"3000 nodes (more than the node list holds)", wide(3000, false), true, true},
    {"400 nodes after a no-op", wide(400, true), true, true},
    // Where the walk is stricter than libfdt: its look-ups need the root
    // first in a tree too big for the node list, every property inside a
    // node, and a root.
    {"3000 nodes after a no-op", wide(3000, true), false, true},
    {"property before the root", Tree().prop("p", "").begin("").end_node().end(), false, true},
    {"no root", Tree().nop().end(), false, true},
  };
  for (char const *place : {"before the root", "first in the root", "between properties",
                            "before the first sub-node", "before a node's end",
                            "between sub-nodes", "before the root's end"})
    c.push_back({place, board(place), true, true});
  c.push_back({"after the root's end", board("after the root's end"), false, false});
  return c;
}

TEST(Dt_acceptance, TakesWhatLibfdtsFullCheckTakes)
{
  for (Case const &c : cases()) {
    SCOPED_TRACE(c.what);
    std::vector<uint64_t> const blob = c.tree.blob();
    size_t const size = blob.size() * sizeof(blob[0]);
    // Every tree here is well formed enough for libfdt's check to end.
    EXPECT_EQ(fdt_check_full(blob.data(), size) == 0, c.libfdt_takes)
        << fdt_strerror(fdt_check_full(blob.data(), size));
    Console_capture cap;
    Dt dt;
    dt.init(blob.data());
    EXPECT_EQ(dt.have_fdt(), c.taken) << cap.text();
    EXPECT_EQ(cap.text().empty(), c.taken) << cap.text();
  }
}

// On every tree it takes, the look-ups find the board's nodes and values,
// wherever the no-op went.
TEST(Dt_acceptance, LookUpsWorkOnTheTreesItTakes)
{
  for (char const *place : {"", "before the root", "first in the root", "between properties",
                            "before the first sub-node", "before a node's end",
                            "between sub-nodes", "before the root's end"}) {
    for (uint32_t version : {16u, 17u}) {
      SCOPED_TRACE(std::string(place) + " v" + std::to_string(version));
      std::vector<uint64_t> const blob = board(place).version(version).blob();
      Console_capture cap;
      Dt dt;
      dt.init(blob.data());
      ASSERT_TRUE(dt.have_fdt()) << cap.text();
      Dt::Node const root = dt.node_by_path("/");
      EXPECT_EQ(root.offset(), dt.root().offset());
      EXPECT_STREQ(root.get_prop_str("model"), "zo,board");
      uint32_t ac = 0, sc = 0;
      EXPECT_TRUE(root.get_cells(&ac, &sc));
      EXPECT_EQ(ac * 10 + sc, 21u);
      Dt::Node const mem = dt.node_by_path("/memory");
      ASSERT_TRUE(mem.is_valid());
      EXPECT_EQ(dt.parent(mem).offset(), root.offset());
      EXPECT_STREQ(mem.get_prop_str("device_type"), "memory");
      Dt::Node const cpu = dt.node_by_path("/cpus/cpu@0");
      ASSERT_TRUE(cpu.is_valid());
      EXPECT_EQ(dt.parent(dt.parent(cpu)).offset(), root.offset());
      root.log("r\n");
      cpu.log("c\n");
      EXPECT_EQ(cap.text(), "DT[/]: r\nDT[cpu@0]: c\n");
    }
  }
}

// #address-cells and #size-cells are read from the node list as libfdt
// reads them: defaults when absent, errors for 0 address cells, values
// above 4 and values of another length; the message quotes them.
TEST(Dt_acceptance, CellCountsReadAsLibfdtReadsThem)
{
  std::string const cell[] = {std::string("\0\0\0\0", 4), std::string("\0\0\0\1", 4),
                              std::string("\0\0\0\2", 4), std::string("\0\0\0\3", 4),
                              std::string("\0\0\0\4", 4), std::string("\0\0\0\5", 4),
                              std::string("\0\0\0\0\0\0\0\1", 8), std::string("\1", 1)};
  Tree t;
  t.begin("");
  int n = 0;
  for (int a = -1; a < 8; ++a)
    for (int s = -1; s < 8; ++s, ++n) {
      t.begin("n" + std::to_string(n));
      if (a >= 0)
        t.prop("#address-cells", cell[a]);
      if (s >= 0)
        t.prop("#size-cells", cell[s]);
      t.end_node();
    }
  std::vector<uint64_t> const blob = t.end_node().end().blob();
  void const *const fdt = blob.data();
  Console_capture cap;
  Dt dt;
  dt.init(fdt);
  ASSERT_TRUE(dt.have_fdt()) << cap.text();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    Dt::Node const node = dt.node_by_path(("/n" + std::to_string(i)).c_str());
    ASSERT_TRUE(node.is_valid());
    int const ac = fdt_address_cells(fdt, node.offset()), sc = fdt_size_cells(fdt, node.offset());
    bool const ok = ac >= 0 && ac <= 2 && sc >= 0 && sc <= 2;
    cap.clear();
    uint32_t got_ac = 99, got_sc = 99;
    EXPECT_EQ(node.get_cells(&got_ac, &got_sc), ok);
    if (ok) {
      EXPECT_EQ(got_ac, static_cast<uint32_t>(ac));
      EXPECT_EQ(got_sc, static_cast<uint32_t>(sc));
      EXPECT_EQ(cap.text(), "");
    } else {
      EXPECT_EQ(cap.text(), "DT[n" + std::to_string(i) + "]: Unsupported value for address/size cells: "
                                + std::to_string(ac) + "/" + std::to_string(sc) + "\n");
    }
  }
}

} // namespace
