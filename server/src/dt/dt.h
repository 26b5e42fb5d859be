// Access to the flattened device tree: a thin, validating layer over libfdt.
// Every diagnostic names the node it concerns ("DT[name]: ") or the tree
// ("DT: "). All pointers handed out point into the tree, which stays in
// place for the whole run.
#pragma once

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
    void const *data = nullptr;
    uint32_t len = 0;            // in 32-bit cells
    uint32_t cell_size[N] = {};
    uint32_t elem_size = 0;      // cells per element

    uint32_t elements() const { return elem_size ? len / elem_size : 0; }

    template <typename T = uint64_t>
    T get(unsigned element, unsigned cell) const;
  };

  // A node handle: valid when the offset is 0 (the root) or greater.
  class Node
  {
  public:
    constexpr Node() = default;
    constexpr Node(void const *fdt, int offset) : _fdt(fdt), _off(offset) {}
    // A node of dt's tree, whose property look-ups go through dt's index.
    constexpr Node(Dt const &dt, int offset) : _fdt(dt._fdt), _off(offset), _dt(&dt) {}

    bool is_valid() const { return _off >= 0; }
    int offset() const { return _off; }
    void const *fdt() const { return _fdt; }
    Node parent() const;

    void log(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));

    // The value of property name, or null; *len receives its length in
    // whole cells.
    void const *get_prop(char const *name, uint32_t *len = nullptr) const;
    // The value as a NUL-terminated string, or null (absent or unterminated).
    char const *get_prop_str(char const *name) const;
    bool is_enabled() const;
    bool stringlist_has(char const *prop, char const *value) const;

    // This node's #address-cells and #size-cells; false above 2.
    bool get_cells(uint32_t *address_cells, uint32_t *size_cells) const;
    // This node's "reg", decoded with the cell sizes of parent.
    bool get_reg(Node parent, Array_prop<2> *reg) const;

    // The value of property name and its length in bytes, or null.
    void const *prop_bytes(char const *name, int *bytes) const;

  private:
    void const *_fdt = nullptr;
    int _off = -1;
    Dt const *_dt = nullptr;
  };

  // Checks the tree once; a tree that fails the check is not used.
  void init(void const *fdt);
  void check_for_dt() const;
  bool have_fdt() const { return _fdt != nullptr; }
  void const *fdt() const { return _fdt; }
  // Total size of the tree from its header; 0 without a tree.
  uint32_t size() const;

  Node node_by_path(char const *path) const;
  Node node_by_compatible(char const *compatible) const;
  // node.parent(), from the node list where the tree has one.
  Node parent(Node node) const;

  // Concatenation of count big-endian cells; only the last two survive.
  static uint64_t read_cells(void const *cells, unsigned count);

  // Element i of reg, translated to the root's address space.
  bool get_reg_val(Node parent, Array_prop<2> const &reg, unsigned i,
                   uint64_t *address, uint64_t *size) const;
  // Translates [*address, *address + *size) from the address space of bus
  // up to the root through the "ranges" on the way.
  bool translate_reg(Node bus, uint64_t *address, uint64_t *size) const;

  static void log(char const *fmt, ...) __attribute__((format(printf, 1, 2)));

  // RAM from the memory nodes into the RAM list; reserved memory and the
  // tree itself into the used-region list.
  void setup_memory();
  // Records the tree as ".dtb" in the used-region list, once; also for
  // boots whose RAM comes from the command line and skip setup_memory.
  void record_tree();
  // The spin-table release address shared by the CPUs, or all ones.
  uint64_t cpu_release_addr() const;

private:
  // One bounded walk at init checks every token of the structure block
  // (lengths, names, nesting) and lists every node's offset and its
  // parent's place in tree order: each later look-up steps through this
  // list instead of through every tag of the tree again. The tree does not
  // change after init. A tree with more nodes or deeper nesting than fits
  // is still checked but gets no list, and its look-ups go through libfdt.
  // 0 or a negative libfdt error code.
  // The same walk indexes each node's properties (those libfdt sees: the
  // ones before its first sub-node), so a look-up compares only the names
  // of one node's properties.
  enum { Max_nodes = 512, Max_depth = 32, Max_props = 4096 };
  int walk_structure();
  // Property name of the node at offset from the index: true when the
  // index answers (value null when the node has no such property), false
  // when the node is not indexed.
  bool indexed_prop(int offset, char const *name, void const **value, int *bytes) const;
  int index_of(int offset) const;
  // The first node in tree order, from the one after offset after (-1:
  // from the root), for which pred(offset) is true; -FDT_ERR_NOTFOUND-style
  // negative when none is. pred may also stop the walk with a negative
  // error, which is returned.
  template <typename Pred>
  int find_node(int after, Pred pred) const
  {
    return find_node_fn(after, [](void *p, int off) { return (*static_cast<Pred *>(p))(off); },
                        &pred);
  }
  int find_node_fn(int after, int (*pred)(void *, int), void *ctx) const;

  void const *_fdt = nullptr;
  int _nodes = -1;  // entries in the list, -1 without one
  int _off[Max_nodes] = {};
  int16_t _parent[Max_nodes] = {};  // list index, -1 for the root
  uint16_t _first_prop[Max_nodes + 1] = {};  // node i's are [_first_prop[i], _first_prop[i + 1])
  int _prop[Max_props] = {};  // structure-block offsets of the properties' tokens
  uint32_t _off_struct = 0, _off_strings = 0;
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
  return static_cast<T>(read_cells(static_cast<uint8_t const *>(data) + index * 4u,
                                   cell_size[cell]));
}
