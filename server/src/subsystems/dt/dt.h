// Access to the flattened device tree. One bounded walk at init checks the
// whole structure block and indexes its nodes and properties; look-ups then
// read names and values at the offsets that walk checked, through views
// that carry their length. Every diagnostic names the node it concerns
// ("DT[name]: ") or the tree ("DT: "). Views and strings handed out point
// into the tree, which stays in place for the whole run.
#pragma once

#include "dt/dt_name.h"
#include "lib/bytes.h"
#include "lib/parse_error.h"
#include "panic.h"

#include <stdint.h>

class Dt
{
public:
  // A property viewed as an array of elements of N parts each; part k of an
  // element is cell_size[k] big-endian cells wide.
  template <unsigned N>
  struct Array_prop
  {
    Byte_view data;
    uint32_t len = 0;            // in 32-bit cells
    uint32_t cell_size[N] = {};
    uint32_t elem_size = 0;      // cells per element

    uint32_t elements() const { return elem_size ? len / elem_size : 0; }

    template <typename T = uint64_t>
    T get(unsigned element, unsigned cell) const;
  };

  // A node handle: valid when the offset is 0 or greater. The root is the
  // tree's first node (offset 0 unless no-ops come before it).
  class Node
  {
  public:
    constexpr Node() = default;
    constexpr Node(Dt const &dt, int offset) : _dt(&dt), _off(offset) {}

    bool is_valid() const { return _off >= 0; }
    int offset() const { return _off; }
    Node parent() const { return _dt ? _dt->parent(*this) : Node(); }

    void log(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));

    // The value of property name; fails when the node has no such property.
    Read<Byte_view> prop(char const *name) const;
    Read<Byte_view> prop(Dt_name const &name) const;
    // The value as a NUL-terminated string, or null (absent or unterminated).
    char const *get_prop_str(char const *name) const;
    // The same for a name built beforehand; text is the name.
    char const *get_prop_str(Dt_name const &name, char const *text) const;
    bool is_enabled() const;
    bool stringlist_has(char const *prop, char const *value) const;

    // This node's #address-cells and #size-cells; false above 2.
    bool get_cells(uint32_t *address_cells, uint32_t *size_cells) const;
    // This node's "reg", decoded with the cell sizes of parent.
    bool get_reg(Node parent, Array_prop<2> *reg) const;

  private:
    friend class Dt;
    // A node at entry index of the node list.
    constexpr Node(Dt const &dt, int offset, int index) : _dt(&dt), _off(offset), _index(index) {}

    Dt const *_dt = nullptr;
    int _off = -1;
    int _index = -1;  // in the node list; -1 when not known
  };

  Dt() = default;
  // The lists may lie in a room of their own, which a copy would share.
  Dt(Dt const &) = delete;
  Dt &operator=(Dt const &) = delete;

  // Checks the tree once; a tree that fails the check is not used. A tree
  // whose structure block may hold more than the node list's own entries
  // takes its list from the top of room, where the caller has memory that
  // nothing else uses while the tree is read, when the room holds a list
  // for the most nodes and properties the structure block can hold.
  void init(void const *fdt, Byte_span room = {});
  // The part of the room that the list took; empty when it kept to its
  // own entries.
  Byte_span list_room() const { return _list_room; }
  // Whether the tree has the node list: false for a tree that outgrew the
  // own entries without a room to take.
  bool has_node_list() const { return indexed(); }
  // How many entries of two words the list holds of its own: two a node
  // and one more, one a property listed and one more.
  static constexpr int own_list_entries() { return Own_entries; }
  void check_for_dt() const;
  bool have_fdt() const { return _fdt != nullptr; }
  void const *fdt() const { return _fdt; }
  // Total size of the tree from its header; 0 without a tree.
  uint32_t size() const;

  Node root() const { return Node(*this, _fdt ? _root : -1); }
  Node node_by_path(char const *path) const;
  Node node_by_compatible(char const *compatible) const;
  // The first node in tree order that has a property called name for which
  // pred(node, value) is true, value as the node's prop() finds it; an
  // invalid node when none is. With the node list only the properties are
  // walked, not a look-up in every node.
  template <typename Pred>
  Node find_node_with_prop(Dt_name const &name, Pred pred) const
  {
    return find_node_with_prop_fn(
      name, [](void *p, Node n, Byte_view v) { return (*static_cast<Pred *>(p))(n, v); }, &pred,
      false);
  }
  // visit(node, value) for every node in tree order that has a property
  // called name, value as find_node_with_prop passes it.
  template <typename Visit>
  void visit_nodes_with_prop(Dt_name const &name, Visit visit) const
  {
    find_node_with_prop_fn(
      name,
      [](void *p, Node n, Byte_view v) {
        (*static_cast<Visit *>(p))(n, v);
        return false;
      },
      &visit, true);
  }
  Node parent(Node node) const;
  // The node's name and unit address (empty for the root); fails when
  // offset is no node of the tree.
  Read<Byte_view> name(Node node) const;

  // The value of count big-endian cells at byte offset off of cells; only
  // the last two survive. Fails when they do not lie inside the view.
  static Read<uint64_t> read_cells(Byte_view cells, uint64_t off, unsigned count);

  // Why an address could not be translated: a static text, and the bus
  // where the translation stopped.
  struct Untranslated
  {
    char const *why = nullptr;
    Node bus;
  };

  // Element i of reg, translated to the root's address space; a failed
  // translation says why in *failed when that is given.
  bool get_reg_val(Node parent, Array_prop<2> const &reg, unsigned i,
                   uint64_t *address, uint64_t *size, Untranslated *failed = nullptr) const;
  // Translates [*address, *address + *size) from the address space of bus
  // up to the root through the "ranges" on the way.
  bool translate_reg(Node bus, uint64_t *address, uint64_t *size,
                     Untranslated *failed = nullptr) const;

  static void log(char const *fmt, ...) __attribute__((format(printf, 1, 2)));

  // RAM from the memory nodes into the RAM list; reserved memory (the
  // reserved-memory nodes' ranges, the reservation block's entries) and
  // the tree itself into the used-region list.
  void setup_memory();
  // Records the tree as ".dtb" in the used-region list, once for each tree
  // init takes; also for boots whose RAM comes from the command line and
  // skip setup_memory.
  void record_tree();
  // The spin-table release address shared by the CPUs, or all ones.
  uint64_t cpu_release_addr() const;

  // The entries of the memory reservation block before the one that ends
  // it, 16 bytes each: address and size, big-endian. Empty without a tree.
  Byte_view reservation_entries() const { return _reservations; }

  // The end of the tree's header and its three blocks as the header places
  // them (the reservation block with the entry that ends it), read within
  // the tree's first limit bytes; 0 when one reaches past them, or for a
  // tree before version 17, whose header does not size the structure.
  static uint64_t blocks_end(void const *fdt, uint64_t limit);

  // The check of init, which decides from its result: the header, the
  // memory reservation block and every token of the structure block. Takes
  // the tree and fills the node list when the tree fits it; the first
  // failure and its offset in the tree otherwise.
  Parse_error check_tree(void const *fdt, Byte_span room = {});

private:
  // The walk at init lists every node's offset in tree order with its
  // parent and the end of its subtree, and each node's properties (those
  // libfdt sees: the ones before its first sub-node) with their names'
  // offsets, so that look-ups step through this list and compare only the
  // names of one node's properties or children. The list is sized from the
  // structure block before the walk, for whatever tokens it may hold: a
  // node takes eight bytes of it up to its name at least, a property
  // twelve. It lies in the object's own entries when those hold what the
  // block's size allows, else in the room init was given, else in the own
  // entries for as long as the tree fits them. A tree that outgrows them there is still checked in full but
  // gets no list: its look-ups walk the structure block that the check
  // found sound, each over what it asks about (a node's properties, a
  // parent's children, the tree once for a search), and the tree is taken
  // to have its root at offset 0 as libfdt does, so the check refuses
  // no-ops before the root of such a tree.
  //
  // One array of entries of two words: node k takes entries 2k (its token's
  // offset, its parent's index or -1) and 2k + 1 (its first property, the
  // index after its subtree) from the bottom, its properties one entry each
  // (token offset, name offset) from the top down. The own entries hold
  // any tree of up to 512 nodes and 2560 properties, and more of either
  // when there are fewer of the other.
  struct Entry
  {
    uint64_t word;  // a in the low half, b in the high one

    static constexpr Entry of(uint32_t a, uint32_t b) { return {a | uint64_t{b} << 32}; }
    uint32_t a() const { return static_cast<uint32_t>(word); }
    uint32_t b() const { return static_cast<uint32_t>(word >> 32); }
  };
  // 512 nodes and the end, 2560 properties and the one outside the list,
  // rounded up.
  enum { Own_entries = 2 * 513 + 2561 + 13, Max_top_nodes = 128 };
  bool indexed() const { return _nodes >= 0; }
  int index_of(int offset) const;
  int index_of(Node node) const
  { return node._dt == this && node._index >= 0 ? node._index : index_of(node._off); }
  uint32_t node_token(int k) const { return _node[2 * k].a(); }
  int node_parent(int k) const { return static_cast<int>(_node[2 * k].b()); }
  uint32_t first_prop(int k) const { return _node[2 * k + 1].a(); }
  int subtree_end(int k) const { return static_cast<int>(_node[2 * k + 1].b()); }
  Entry const &prop_entry(uint32_t j) const { return _prop_top[-1 - static_cast<int64_t>(j)]; }
  // The node at entry k of the list.
  Node listed(int k) const { return Node(*this, static_cast<int>(node_token(k)), k); }
  // The value of the property at token offset token.
  Read<Byte_view> value_at(uint64_t token) const;
  // The value of property name of node.
  Read<Byte_view> prop(Node node, Dt_name const &name) const;
  // The same in a tree without the list, from the node's token on.
  Read<Byte_view> walked_prop(Node node, Dt_name const &name) const;
  // The node's #address-cells and #size-cells as libfdt reads them: the
  // values or negative libfdt errors.
  void cells(Node node, int *address_cells, int *size_cells) const;
  // every: pred never stops the search, which then reads every property.
  Node find_node_with_prop_fn(Dt_name const &name, bool (*pred)(void *, Node, Byte_view),
                              void *ctx, bool every) const;
  // The child of node after child (an invalid node: the first one); an
  // invalid node when there is none.
  Node next_child(Node node, Node child) const;
  // The child of node that the path component (len bytes at c) names.
  Node child_named(Node node, char const *c, size_t len) const;
  // The first of properties j to end - 1 (property j at top[-1 - j]), or
  // of the siblings from node j on (each after the subtree of the one
  // before) before node end, whose name's first word (at its offset in
  // block) is head where mask is set; end when none is. Loops that call
  // nothing, for the searches over many names.
  static uint32_t prop_candidate(Entry const *top, uint32_t j, uint32_t end, Byte_view block,
                                 uint64_t head, uint64_t mask);
  // The first of properties j to end - 1 whose name is at offset name of
  // the strings block; end when none is.
  static uint32_t prop_named(Entry const *top, uint32_t j, uint32_t end, uint32_t name);
  static int child_candidate(Entry const *nodes, int j, int end, Byte_view block, uint64_t head,
                             uint64_t mask);
  // The node's name as a C string (its NUL follows it in the tree), or null.
  char const *name_str(Node node) const;
  // The root's children, for a tree without the list.
  void list_top_nodes();
  // The walk of check_tree over the structure block, which lists the tree
  // in cap entries; Counted where they may run out.
  template <bool Counted>
  Parse_error walk(Entry *entries, uint64_t cap, uint64_t off_struct);

  // The walks of a tree without the list, over tokens the check has read:
  // the token after the node's name; after the token at pos (of tag); after
  // the subtree of the node at pos; the node at or after pos before the
  // end of the node that pos lies in, at its own level (-1: none).
  uint64_t after_name(uint64_t node) const;
  uint64_t after_token(uint64_t pos, uint32_t tag) const;
  uint64_t after_subtree(uint64_t node) const;
  int node_from(uint64_t pos) const;
  // The parent of node, from the root: two walks, one for node's depth and
  // one for the last node opened a level above it.
  int walked_parent(int node) const;
  // The NUL-terminated string at the start of s equals text; false when s
  // ends first.
  static bool string_is(Byte_view s, char const *text);
  // The list of NUL-terminated strings in v holds value; a list whose last
  // string has no NUL counts as far as it is terminated.
  static bool stringlist_holds(Byte_view v, char const *value);

  // The root's children in tree order, listed for a tree without the list:
  // a path there starts with them rather than with a walk over the root's
  // subtrees. More than the room holds (the count is then one more) leaves
  // the walk.
  int _top[Max_top_nodes] = {};
  int _top_nodes = 0;
  // The last parent a tree without the list looked up, and its child: the
  // next child asked about is found by stepping on through the siblings.
  mutable int _asked_child = -1, _asked_parent = -1;

  void const *_fdt = nullptr;
  Byte_view _structure, _strings, _reservations;
  int _root = 0;
  int _nodes = -1;  // entries in the list, -1 without one
  // The list: node k's two entries from _node[2k], property j at
  // _prop_top[-1 - j]; in _own or in the room.
  Entry const *_node = nullptr;
  Entry const *_prop_top = nullptr;
  Byte_span _room, _list_room;
  // Whether record_tree has added this tree to the used regions.
  bool _recorded = false;
  Entry _own[Own_entries] = {};
};

template <unsigned N>
template <typename T>
T Dt::Array_prop<N>::get(unsigned element, unsigned cell) const
{
  zo_assert(cell < N);
  zo_assert(element < elements());
  uint32_t index = element * elem_size;
  for (unsigned i = 0; i < cell; ++i)
    index += cell_size[i];
  // elements() keeps every element inside the len cells of data.
  return static_cast<T>(read_cells(data, uint64_t{index} * 4, cell_size[cell]).value());
}
