#include "dt/dt.h"
#include "console.h"
#include "lib/copy.h"
#include "lib/word_scan.h"
#include "panic.h"

#include <libfdt.h>
#include <stdarg.h>
#include <string.h>
#include <type_traits>

namespace {

// The flattened tree's header fields and structure-block tokens.
enum : uint64_t {
  Header_size_v16 = 36, Header_size_v17 = 40,
  Total_size = 4, Off_dt_struct = 8, Off_dt_strings = 12, Off_mem_rsvmap = 16, Version = 20,
  Size_dt_strings = 32, Size_dt_struct = 36,
  Reservation_entry = 16,
};
enum : uint32_t { Begin_node = 1, End_node = 2, Prop = 3, Nop = 4, End = 9 };

constexpr uint64_t align4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

// The place of key in the n ascending values at v, or -1.
int sorted_index(int const *v, int n, int key)
{
  int lo = 0, hi = n;
  while (lo < hi) {
    int const mid = lo + (hi - lo) / 2;
    if (v[mid] < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < n && v[lo] == key ? lo : -1;
}

// The length of the NUL-terminated string at off in block, as strlen_at
// gives it: node names are mostly short, so the first two words that lie
// in the block are tested whole before the scan.
inline Read<uint64_t> name_len(Byte_view block, uint64_t off)
{
  for (uint64_t k = 0; k < 16; k += 8) {
    uint64_t w = 0;
    if (!block.le64(off + k).get(w))
      break;
    if (uint64_t const z = Word_scan::zero_bytes(w))
      return Read<uint64_t>(k + Word_scan::first_marked(z));
  }
  return block.from(off).strlen_at(0);
}

// Why a tree is refused, and the libfdt error the message quotes for it.
struct Refusal
{
  char const *what;
  int code;
};

enum Refusal_kind {
  No_magic, Bad_version, Blocks_outside, Reservations_unended, Token_past_block,
  Name_past_block, Value_past_block, Prop_name_outside, Token_misplaced, Token_unknown,
  Root_named, Root_late,
};

constexpr Refusal refusals[] = {
  {"no device-tree magic", -FDT_ERR_BADMAGIC},
  {"tree version older than 16 or not compatible", -FDT_ERR_BADVERSION},
  {"header blocks outside the tree", -FDT_ERR_TRUNCATED},
  {"memory reservation block without its end", -FDT_ERR_TRUNCATED},
  {"token past the structure block", -FDT_ERR_TRUNCATED},
  {"node name past the structure block", -FDT_ERR_TRUNCATED},
  {"property value past the structure block", -FDT_ERR_TRUNCATED},
  {"property name outside the strings block", -FDT_ERR_BADSTRUCTURE},
  {"token outside the root node or after its end", -FDT_ERR_BADSTRUCTURE},
  {"unknown token", -FDT_ERR_BADSTRUCTURE},
  {"root node with a name", -FDT_ERR_BADSTRUCTURE},
  {"root node not first in a tree too big for the node list", -FDT_ERR_BADSTRUCTURE},
};
static_assert(sizeof(refusals) / sizeof(refusals[0]) == Root_late + 1, "one text per kind");

Parse_error refused(Refusal_kind kind, uint64_t offset)
{
  return Parse_error{refusals[kind].what, offset};
}

int code_of(Parse_error const &e)
{
  for (Refusal const &r : refusals)
    if (r.what == e.what)
      return r.code;
  return -FDT_ERR_INTERNAL;
}

} // namespace

bool Dt::string_is(Byte_view s, char const *text)
{
  for (uint64_t i = 0;; ++i) {
    uint8_t b = 0;
    if (!s.u8(i).get(b) || b != static_cast<uint8_t>(text[i]))
      return false;
    if (b == 0)
      return true;
  }
}

bool Dt::stringlist_holds(Byte_view v, char const *value)
{
  uint64_t len = 0;
  for (uint64_t at = 0; v.from(at).strlen_at(0).get(len); at += len + 1)
    if (string_is(v.from(at), value))
      return true;
  return false;
}

void Dt::init(void const *fdt, Byte_span room)
{
  if (!fdt)
    return;

  Parse_error const e = check_tree(fdt, room);
  if (e) {
    _fdt = nullptr;
    _nodes = -1;
    int const rc = code_of(e);
    log("FDT sanity check failed: %s (%d)\n", fdt_strerror(rc), rc);
  }
}

// Accepts what libfdt's full check (fdt_check_full) accepts, with two
// exceptions where the look-ups need more: a tree must have a root with
// every property inside a node (libfdt also takes a structure block of
// no-ops and properties alone), and a tree too big for the node list must
// start with its root (see Dt). Versions before 16 name nodes by full path
// and align properties differently; nothing this loader meets writes them,
// and libfdt's check refuses their properties anyway.
Parse_error Dt::check_tree(void const *fdt, Byte_span room)
{
  _fdt = fdt;
  _nodes = -1;
  use_lists(_own_off, _own_parent, _own_next_sibling, _own_first_prop, _own_prop);
  _room = room;
  _list_room = Byte_span();
  _asked_child = _asked_parent = -1;
  _top_nodes = 0;
  _reservations = Byte_view();
  switch (fdt_check_header(_fdt)) {
  case 0: break;
  case -FDT_ERR_BADMAGIC: return refused(No_magic, 0);
  case -FDT_ERR_BADVERSION: return refused(Bad_version, Version);
  default: return refused(Blocks_outside, Total_size);
  }

  // Every read below is bounded by the tree's size from its header, which
  // the header check has held against the blocks' offsets and sizes. Up to
  // version 16 the header has no structure-block size: libfdt bounds both
  // blocks by the tree's end then, and so does this walk.
  Byte_view const tree(static_cast<uint8_t const *>(_fdt), fdt_totalsize(_fdt));
  uint32_t version = 0, off_struct = 0, size_struct = 0, off_strings = 0, size_strings = 0,
           off_rsvmap = 0;
  if (!tree.be32(Version).get(version) || version < 16)
    return refused(Bad_version, Version);
  bool const sized = version >= 17;
  uint64_t const header_size = sized ? Header_size_v17 : Header_size_v16;
  if (!tree.be32(Off_dt_struct).get(off_struct) || !tree.be32(Off_dt_strings).get(off_strings)
      || !tree.be32(Size_dt_strings).get(size_strings)
      || !tree.be32(Off_mem_rsvmap).get(off_rsvmap) || off_struct < header_size
      || (sized && !tree.be32(Size_dt_struct).get(size_struct))
      || !tree.contains(off_strings, size_strings)
      || (sized && !tree.contains(off_struct, size_struct)) || off_struct > tree.size())
    return refused(Blocks_outside, Total_size);
  _structure = sized ? tree.sub(off_struct, size_struct) : tree.from(off_struct);
  _strings = sized ? tree.sub(off_strings, size_strings) : tree.from(off_strings);

  // The reservation block ends with an entry of size 0 inside the tree.
  for (uint64_t at = off_rsvmap;; at += Reservation_entry) {
    uint64_t size = 0;
    if (!tree.contains(at, Reservation_entry) || !tree.be64(at + 8).get(size))
      return refused(Reservations_unended, at);
    if (size == 0) {
      _reservations = tree.sub(off_rsvmap, at - off_rsvmap);
      break;
    }
  }

  // The blocks in locals: the list's stores below could otherwise stand
  // for stores into the views, which the walk would then read again.
  Byte_view const structure = _structure, strings = _strings;
  // When the strings block ends in a NUL, every name that starts in it ends
  // in it too.
  bool const strings_end = strings.u8(strings.size() - 1).value_or(1) == 0;
  int own_at_depth[Max_depth + 1];  // list index of the open node at each depth
  // List index of the last child seen so far at each depth, -1 before the first.
  int own_last_child[Max_depth + 2];
  int n = 0;
  unsigned props = 0;
  bool collecting = false;  // properties so far belong to node n - 1
  bool fits = true;  // the list holds every node seen so far
  int depth = -1;    // of the innermost open node; -1 outside the root
  bool root_done = false;
  int top_nodes = 0;
  // The lists, their caps and the walk's own arrays, as the move takes and
  // gives them: by value, so that nothing the walk keeps in registers
  // escapes.
  struct Lists
  {
    int *off, *parent, *next_sibling;
    uint32_t *first_prop;
    Prop_entry *prop;
    int *at_depth, *last_child;
    int cap_nodes, cap_depth;
    unsigned cap_props;
  };
  // The walk's own copies, in registers where they fit.
  int *off = _off, *parent = _parent, *next_sibling = _next_sibling;
  uint32_t *first_prop = _first_prop;
  Prop_entry *prop = _prop;
  int *at_depth = own_at_depth, *last_child = own_last_child;
  int cap_nodes = Max_nodes, cap_depth = Max_depth;
  unsigned cap_props = Max_props;
  last_child[0] = -1;
  // The lists moved into the top of the room, sized for the most nodes and
  // properties the structure block can hold (a node's tokens take twelve
  // bytes at least, and so does a property's), with the parts written so
  // far; cap_nodes 0 when they do not fit there or are there already.
  // Called when the next node, level or property would not fit.
  auto grow = [this, structure](Lists w, int nodes, unsigned listed, int open)
                  __attribute__((noinline)) {
    Lists const none = {};
    if (_list_room.size() || !_room.size())
      return none;
    uint64_t const most = structure.size() / 12 + 2;
    // The properties, then six arrays of ints, each most + 2 long, at an
    // address aligned for all of them.
    uint64_t const need = most * sizeof(Prop_entry) + 6 * (most + 2) * sizeof(int);
    uint64_t const end = _room.addr() + _room.size();
    if (need > _room.size() || ((end - need) & ~uint64_t{7}) < _room.addr())
      return none;
    _list_room = _room.sub(((end - need) & ~uint64_t{7}) - _room.addr(), need);
    uint8_t *p = _list_room.data();
    // The loader's copy: the firmware library's memcpy goes byte by byte.
    auto take = [&p](auto *&to, uint64_t count, uint64_t room) {
      using T = std::remove_reference_t<decltype(*to)>;
      T *const fresh = reinterpret_cast<T *>(p);
      Copy::copy(fresh, to, count * sizeof(T));
      to = fresh;
      p += room * sizeof(T);
    };
    uint64_t const k = static_cast<uint64_t>(nodes);
    take(w.prop, listed, most);
    take(w.off, k, most + 2);
    take(w.parent, k, most + 2);
    take(w.next_sibling, k, most + 2);
    take(w.first_prop, k, most + 2);
    // The open levels, and the last child seen one level further down.
    uint64_t const levels = static_cast<uint64_t>(open + 1);
    take(w.at_depth, levels < Max_depth + 1 ? levels : Max_depth + 1, most + 2);
    take(w.last_child, levels + 1 < Max_depth + 2 ? levels + 1 : Max_depth + 2, most + 2);
    w.cap_nodes = w.cap_depth = static_cast<int>(most);
    w.cap_props = static_cast<unsigned>(most);
    return w;
  };
  auto grown = [&]() __attribute__((always_inline)) {
    Lists const w = grow(Lists{off, parent, next_sibling, first_prop, prop, at_depth,
                               last_child, cap_nodes, cap_depth, cap_props},
                         n, props, depth);
    if (!w.cap_nodes)
      return false;
    off = w.off;
    parent = w.parent;
    next_sibling = w.next_sibling;
    first_prop = w.first_prop;
    prop = w.prop;
    at_depth = w.at_depth;
    last_child = w.last_child;
    cap_nodes = w.cap_nodes;
    cap_depth = w.cap_depth;
    cap_props = w.cap_props;
    return true;
  };
  // Each token moves pos on by at least four bytes: the walk ends within
  // the block's size.
  // A failure names the token's offset in the tree.
  for (uint64_t pos = 0;;) {
    uint32_t tag = 0;
    if (!structure.be32(pos).get(tag))
      return refused(Token_past_block, off_struct + pos);
    switch (tag) {
    case Begin_node: {
      uint64_t len = 0;
      if (!name_len(structure, pos + 4).get(len))
        return refused(Name_past_block, off_struct + pos);
      if (depth < 0) {
        if (len != 0)
          return refused(Root_named, off_struct + pos);
        _root = static_cast<int>(pos);
      }
      ++depth;
      // The root's children, for look-ups by path in a tree too big for
      // the list; one more than the room says there are more.
      if (depth == 1 && top_nodes <= Max_top_nodes) {
        if (top_nodes < Max_top_nodes)
          _top[top_nodes] = static_cast<int>(pos);
        ++top_nodes;
      }
      if (fits && (n == cap_nodes || depth > cap_depth) && !grown())
        fits = false;
      if (fits) {
        off[n] = static_cast<int>(pos);
        parent[n] = depth ? at_depth[depth - 1] : -1;
        first_prop[n] = props;
        next_sibling[n] = -1;
        if (last_child[depth] >= 0)
          next_sibling[last_child[depth]] = n;
        last_child[depth] = n;
        last_child[depth + 1] = -1;
        at_depth[depth] = n++;
      }
      collecting = true;
      pos += 4 + align4(len + 1);
      break;
    }
    case End_node:
      if (depth < 0)
        return refused(Token_misplaced, off_struct + pos);
      collecting = false;
      pos += 4;
      if (--depth < 0) {
        // After the root's end only the end of the block may follow.
        uint32_t next = 0;
        if (!structure.be32(pos).get(next))
          return refused(Token_past_block, off_struct + pos);
        if (next != End)
          return refused(Token_misplaced, off_struct + pos);
        root_done = true;
      }
      break;
    case Prop: {
      // The value's length and the name's offset, in one read.
      uint64_t fields = 0;
      if (depth < 0)
        return refused(Token_misplaced, off_struct + pos);
      if (!structure.be64(pos + 4).get(fields))
        return refused(Value_past_block, off_struct + pos);
      uint32_t const len = static_cast<uint32_t>(fields >> 32);
      uint32_t const name = static_cast<uint32_t>(fields);
      if (!structure.contains(pos + 12, len))
        return refused(Value_past_block, off_struct + pos);
      if (name >= strings.size() || (!strings_end && !strings.from(name).strlen_at(0).ok()))
        return refused(Prop_name_outside, off_struct + pos);
      if (collecting && fits) {
        if (props == cap_props && !grown())
          fits = false;
        else
          prop[props++] = Prop_entry{static_cast<uint32_t>(pos), name};
      }
      pos += 12 + align4(len);
      break;
    }
    case Nop:
      pos += 4;
      break;
    case End:
      if (!root_done)
        return refused(Token_misplaced, off_struct + pos);
      if (!fits && _root != 0)
        return refused(Root_late, off_struct + static_cast<uint64_t>(_root));
      _top_nodes = top_nodes;
      if (fits) {
        first_prop[n] = props;
        use_lists(off, parent, next_sibling, first_prop, prop);
        _nodes = n;
      } else {
        _list_room = Byte_span();
      }
      return Parse_error{};
    default:
      return refused(Token_unknown, off_struct + pos);
    }
  }
}

uint64_t Dt::blocks_end(void const *fdt, uint64_t limit)
{
  Byte_view const t(static_cast<uint8_t const *>(fdt), limit);
  uint32_t version = 0, off_struct = 0, size_struct = 0, off_strings = 0, size_strings = 0,
           off_rsvmap = 0;
  if (!t.be32(Version).get(version) || version < 17 || !t.be32(Off_dt_struct).get(off_struct)
      || !t.be32(Size_dt_struct).get(size_struct) || !t.be32(Off_dt_strings).get(off_strings)
      || !t.be32(Size_dt_strings).get(size_strings) || !t.be32(Off_mem_rsvmap).get(off_rsvmap))
    return 0;
  uint64_t end = Header_size_v17;
  auto reach = [&end](uint64_t block_end) {
    if (block_end > end)
      end = block_end;
  };
  reach(uint64_t{off_struct} + size_struct);
  reach(uint64_t{off_strings} + size_strings);
  for (uint64_t at = off_rsvmap;; at += Reservation_entry) {
    uint64_t size = 0;
    if (!t.be64(at + 8).get(size))
      return 0;
    if (size == 0) {
      reach(at + Reservation_entry);
      break;
    }
  }
  return end <= limit ? end : 0;
}

void Dt::use_lists(int *off, int *parent, int *next_sibling, uint32_t *first_prop,
                   Prop_entry *prop)
{
  _off = off;
  _parent = parent;
  _next_sibling = next_sibling;
  _first_prop = first_prop;
  _prop = prop;
}

int Dt::index_of(int offset) const
{
  return indexed() ? sorted_index(_off, _nodes, offset) : -1;
}

Read<Byte_view> Dt::name(Node node) const
{
  if (!_fdt || !node.is_valid())
    return {};
  if (!indexed()) {
    int len = 0;
    char const *const p = fdt_get_name(_fdt, node.offset(), &len);
    if (!p)
      return {};
    return Read<Byte_view>(Byte_view(reinterpret_cast<uint8_t const *>(p),
                                     static_cast<uint64_t>(len)));
  }
  if (index_of(node) < 0)
    return {};
  // The walk found the name's end inside the block.
  Byte_view const from = _structure.from(static_cast<uint64_t>(node.offset()) + 4);
  return Read<Byte_view>(from.sub(0, from.strlen_at(0).value()));
}

Read<Byte_view> Dt::prop(Node node, char const *name) const
{
  if (!_fdt || !node.is_valid())
    return {};
  uint8_t const want = static_cast<uint8_t>(name[0]);
  // The check has read each property's length and name. Most names differ
  // in their first byte.
  auto named = [&](uint32_t at) {
    uint8_t first = 0;
    return _strings.u8(at).get(first) && first == want && string_is(_strings.from(at), name);
  };
  if (!indexed()) {
    // The properties before the node's first sub-node or its end.
    for (uint64_t pos = after_name(static_cast<uint64_t>(node.offset()));;) {
      uint32_t const tag = _structure.be32(pos).value_or(End);
      if (tag == Prop) {
        uint64_t const fields = _structure.be64(pos + 4).value_or(0);
        if (named(static_cast<uint32_t>(fields)))
          return Read<Byte_view>(_structure.sub(pos + 12, fields >> 32));
      } else if (tag != Nop) {
        return {};
      }
      pos = after_token(pos, tag);
    }
  }
  int const i = index_of(node);
  if (i < 0)
    return {};
  for (unsigned p = _first_prop[i]; p < _first_prop[i + 1]; ++p) {
    if (!named(_prop[p].name))
      continue;
    uint64_t const token = _prop[p].token;
    uint32_t len = 0;
    if (_structure.be32(token + 4).get(len))
      return Read<Byte_view>(_structure.sub(token + 12, len));
  }
  return {};
}

__attribute__((always_inline)) inline uint64_t Dt::after_name(uint64_t node) const
{
  return node + 4 + align4(name_len(_structure, node + 4).value_or(0) + 1);
}

__attribute__((always_inline)) inline uint64_t Dt::after_token(uint64_t pos, uint32_t tag) const
{
  switch (tag) {
  case Begin_node: return after_name(pos);
  case Prop: return pos + 12 + align4(_structure.be32(pos + 4).value_or(0));
  default: return pos + 4;
  }
}

uint64_t Dt::after_subtree(uint64_t node) const
{
  uint64_t depth = 0;
  for (uint64_t pos = node;;) {
    uint32_t const tag = _structure.be32(pos).value_or(End);
    if (tag == End)
      return pos;
    if (tag == Begin_node)
      ++depth;
    else if (tag == End_node && --depth == 0)
      return pos + 4;
    pos = after_token(pos, tag);
  }
}

int Dt::node_from(uint64_t pos) const
{
  for (;;) {
    uint32_t const tag = _structure.be32(pos).value_or(End);
    if (tag == Begin_node)
      return static_cast<int>(pos);
    if (tag != Prop && tag != Nop)
      return -1;
    pos = after_token(pos, tag);
  }
}

int Dt::walked_parent(int node) const
{
  uint64_t const target = static_cast<uint64_t>(node);
  uint64_t depth = 0, want = 0;
  int found = -1;
  for (int pass = 0; pass < 2; ++pass) {
    depth = 0;
    for (uint64_t pos = 0;;) {
      uint32_t const tag = _structure.be32(pos).value_or(End);
      if (tag == End || pos > target)
        return -FDT_ERR_BADOFFSET;
      if (tag == Begin_node) {
        if (pos == target) {
          if (pass == 1)
            return found;
          want = depth;
          break;
        }
        if (pass == 1 && depth + 1 == want)
          found = static_cast<int>(pos);
        ++depth;
      } else if (tag == End_node) {
        --depth;
      }
      pos = after_token(pos, tag);
    }
    if (want == 0)
      return -FDT_ERR_NOTFOUND;
  }
  return -FDT_ERR_BADOFFSET;
}

void Dt::cells(Node node, int *address_cells, int *size_cells) const
{
  // As libfdt reads them: 2 and 1 when absent, a value of one cell up to
  // 4, and no address of 0 cells.
  auto read = [&](char const *name, int absent) {
    Byte_view v;
    uint32_t n = 0;
    if (!prop(node, name).get(v))
      return absent;
    if (v.size() != 4 || !v.be32(0).get(n) || n > FDT_MAX_NCELLS)
      return -FDT_ERR_BADNCELLS;
    return static_cast<int>(n);
  };
  if (!_fdt || !node.is_valid() || (indexed() && index_of(node) < 0)) {
    *address_cells = *size_cells = -FDT_ERR_BADOFFSET;
    return;
  }
  int const ac = read("#address-cells", 2);
  *address_cells = ac == 0 ? -FDT_ERR_BADNCELLS : ac;
  *size_cells = read("#size-cells", 1);
}

Dt::Node Dt::find_node_fn(bool (*pred)(void *, Node), void *ctx) const
{
  if (!indexed()) {
    // Tree order is the order of the nodes' tokens.
    for (uint64_t pos = 0;;) {
      uint32_t const tag = _structure.be32(pos).value_or(End);
      if (tag == End)
        return Node(*this, -FDT_ERR_NOTFOUND);
      if (tag == Begin_node && pred(ctx, Node(*this, static_cast<int>(pos))))
        return Node(*this, static_cast<int>(pos));
      pos = after_token(pos, tag);
    }
  }
  for (int i = 0; i < _nodes; ++i)
    if (pred(ctx, listed(i)))
      return listed(i);
  return Node(*this, -FDT_ERR_NOTFOUND);
}

Dt::Node Dt::find_node_with_prop_fn(char const *name, bool (*pred)(void *, Node, Byte_view),
                                    void *ctx) const
{
  uint8_t const want = static_cast<uint8_t>(name[0]);
  if (!indexed()) {
    // One walk: a node's properties before its first sub-node, the first
    // with the name for each node.
    int node = -1;
    bool looking = false;
    for (uint64_t pos = 0;;) {
      uint32_t const tag = _structure.be32(pos).value_or(End);
      if (tag == End)
        return Node(*this, -FDT_ERR_NOTFOUND);
      if (tag == Begin_node) {
        node = static_cast<int>(pos);
        looking = true;
      } else if (tag == End_node) {
        looking = false;
      } else if (tag == Prop && looking) {
        uint64_t const fields = _structure.be64(pos + 4).value_or(0);
        uint32_t const at = static_cast<uint32_t>(fields);
        uint8_t first = 0;
        if (_strings.u8(at).get(first) && first == want && string_is(_strings.from(at), name)) {
          looking = false;
          if (pred(ctx, Node(*this, node), _structure.sub(pos + 12, fields >> 32)))
            return Node(*this, node);
        }
      }
      pos = after_token(pos, tag);
    }
  }
  // The properties in list order are the nodes' in tree order; of several
  // with the name in one node, the first that reads is prop()'s.
  // The strings block and the name's first byte in locals: the loop
  // compares only that byte for most properties.
  Byte_view const strings = _strings;
  int done = -1;
  int node = 0;
  unsigned const end = _first_prop[_nodes];
  for (unsigned p = 0; p < end; ++p) {
    uint8_t first = 0;
    if (!strings.u8(_prop[p].name).get(first) || first != want
        || !string_is(strings.from(_prop[p].name), name))
      continue;
    while (_first_prop[node + 1] <= p)
      ++node;
    uint32_t len = 0;
    if (node == done || !_structure.be32(_prop[p].token + 4).get(len))
      continue;
    done = node;
    if (pred(ctx, listed(node), _structure.sub(_prop[p].token + 12, len)))
      return listed(node);
  }
  return Node(*this, -FDT_ERR_NOTFOUND);
}

Dt::Node Dt::next_child(Node node, Node child) const
{
  if (!indexed()) {
    if (!_fdt || !node.is_valid())
      return Node(*this, -FDT_ERR_BADOFFSET);
    // The first node after the parent's properties, or the one after the
    // child's subtree, unless the parent's end comes first.
    uint64_t const from = child.is_valid() ? after_subtree(static_cast<uint64_t>(child.offset()))
                                           : after_name(static_cast<uint64_t>(node.offset()));
    int const next = node_from(from);
    return Node(*this, next >= 0 ? next : -FDT_ERR_NOTFOUND);
  }
  int const i = index_of(node);
  int const j = child.is_valid() ? index_of(child) : -1;
  if (i < 0 || (child.is_valid() && (j < 0 || _parent[j] != i)))
    return Node(*this, -FDT_ERR_BADOFFSET);
  // A first child comes right after its parent in the list.
  int const next = j >= 0 ? _next_sibling[j] : i + 1 < _nodes && _parent[i + 1] == i ? i + 1 : -1;
  return next >= 0 ? listed(next) : Node(*this, -FDT_ERR_NOTFOUND);
}

// As libfdt matches a path component: the whole name, or the name before
// "@unit" when the component has no unit itself.
Dt::Node Dt::child_named(Node node, char const *c, size_t len) const
{
  bool const has_unit = memchr(c, '@', len) != nullptr;
  auto named = [&](int off) {
    // The name starts after the tag and its NUL lies inside the block.
    Byte_view const name = _structure.from(static_cast<uint64_t>(off) + 4);
    uint64_t k = 0;
    uint8_t b = 0;
    while (k < len && name.u8(k).get(b) && b == static_cast<uint8_t>(c[k]))
      ++k;
    return k == len && name.u8(len).get(b) && (b == 0 || (b == '@' && !has_unit));
  };
  if (!indexed()) {
    if (node.offset() == _root && _top_nodes <= Max_top_nodes) {
      for (int k = 0; k < _top_nodes; ++k)
        if (named(_top[k]))
          return Node(*this, _top[k]);
      return Node(*this, -FDT_ERR_NOTFOUND);
    }
    for (Node j = next_child(node, Node()); j.is_valid(); j = next_child(node, j))
      if (named(j.offset()))
        return j;
    return Node(*this, -FDT_ERR_NOTFOUND);
  }
  int const i = index_of(node);
  if (i < 0)
    return Node(*this, -FDT_ERR_BADOFFSET);
  // The children, from the one right after their parent along the chain of
  // next siblings.
  for (int j = i + 1 < _nodes && _parent[i + 1] == i ? i + 1 : -1; j >= 0;
       j = _next_sibling[j])
    if (named(_off[j]))
      return listed(j);
  return Node(*this, -FDT_ERR_NOTFOUND);
}

void Dt::check_for_dt() const
{
  if (!_fdt)
    panic("This platform needs a device tree, please provide one.");
}

uint32_t Dt::size() const
{
  return _fdt ? fdt_totalsize(_fdt) : 0;
}

// Without a tree every node is absent. Paths start at the root; the
// loader looks nothing up by alias.
Dt::Node Dt::node_by_path(char const *path) const
{
  if (!_fdt)
    return Node();
  if (path[0] != '/')
    return Node(*this, -FDT_ERR_BADPATH);
  Node node = indexed() ? listed(0) : Node(*this, _root);
  for (char const *p = path; *p;) {
    while (*p == '/')
      ++p;
    if (!*p)
      break;
    char const *const slash = strchr(p, '/');
    size_t const len = slash ? static_cast<size_t>(slash - p) : strlen(p);
    node = child_named(node, p, len);
    if (!node.is_valid())
      return node;
    p += len;
  }
  return node;
}

Dt::Node Dt::node_by_compatible(char const *compatible) const
{
  if (!_fdt)
    return Node();
  return find_node([&](Node n) {
    Byte_view v;
    return prop(n, "compatible").get(v) && stringlist_holds(v, compatible);
  });
}

Dt::Node Dt::parent(Node node) const
{
  if (!_fdt || !node.is_valid())
    return Node(*this, -FDT_ERR_BADOFFSET);
  if (!indexed()) {
    int const off = node.offset();
    if (off == _asked_child)
      return Node(*this, _asked_parent);
    // Children are asked about in tree order: one after the child asked
    // about last is its sibling when the chain of siblings reaches it.
    int found = -1;
    // The root's children are listed (in ascending order).
    if (_top_nodes <= Max_top_nodes && sorted_index(_top, _top_nodes, off) >= 0)
      found = _root;
    if (found < 0 && _asked_parent >= 0 && off > _asked_child) {
      int s = _asked_child;
      while (s >= 0 && s < off)
        s = node_from(after_subtree(static_cast<uint64_t>(s)));
      if (s == off)
        found = _asked_parent;
    }
    if (found < 0)
      found = walked_parent(off);
    if (found >= 0) {
      _asked_child = off;
      _asked_parent = found;
    }
    return Node(*this, found);
  }
  int const i = index_of(node);
  if (i < 0)
    return Node(*this, -FDT_ERR_BADOFFSET);
  if (i == 0)
    return Node(*this, -FDT_ERR_NOTFOUND);
  return listed(_parent[i]);
}

Read<uint64_t> Dt::read_cells(Byte_view cells, uint64_t off, unsigned count)
{
  if (!cells.contains(off, uint64_t{count} * 4))
    return {};
  uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i)
    v = (v << 32) | cells.be32(off + i * 4u).value();
  if (size_t(count) * 4 > sizeof(v))
    log("Cell size %zu larger than provided storage type %zu!\n", size_t(count) * 4,
        sizeof(v));
  return Read<uint64_t>(v);
}

bool Dt::get_reg_val(Node parent, Array_prop<2> const &reg, unsigned i,
                     uint64_t *address, uint64_t *size, Untranslated *failed) const
{
  if (i >= reg.elements())
    return false;
  uint64_t a = reg.get(i, 0);
  uint64_t s = reg.get(i, 1);
  if (!translate_reg(parent, &a, &s, failed))
    return false;
  if (address)
    *address = a;
  if (size)
    *size = s;
  return true;
}

bool Dt::translate_reg(Node bus, uint64_t *address, uint64_t *size, Untranslated *failed) const
{
  if (bus.offset() == _root)
    return true;

  auto fail = [&](char const *why, Node at) {
    if (failed)
      *failed = Untranslated{why, at};
    return false;
  };
  uint32_t cac, csc, pac, psc;
  if (!bus.get_cells(&cac, &csc))
    return fail("unsupported #address-cells or #size-cells in", bus);
  Node const pbus = parent(bus);
  if (!pbus.get_cells(&pac, &psc))
    return fail("unsupported #address-cells or #size-cells in", pbus);

  Byte_view r;
  if (!bus.prop("ranges").get(r))
    return fail("no \"ranges\" in", bus);

  Array_prop<3> ranges;
  ranges.data = r;
  ranges.len = static_cast<uint32_t>(r.size() / 4);
  ranges.cell_size[0] = cac;
  ranges.cell_size[1] = pac;
  ranges.cell_size[2] = csc;
  ranges.elem_size = cac + pac + csc;
  if (ranges.elem_size == 0 || ranges.len % ranges.elem_size) {
    bus.log("Unexpected ranges property size.\n");
    return fail("\"ranges\" of unexpected size in", bus);
  }
  if (ranges.len < ranges.elem_size)
    return true;

  uint64_t const a = *address, s = *size;
  for (unsigned i = 0; i < ranges.elements(); ++i) {
    uint64_t const child = ranges.get(i, 0);
    uint64_t const parent = ranges.get(i, 1);
    uint64_t const length = ranges.get(i, 2);
    // child <= a && a + s <= child + length, without wrapping sums.
    if (a >= child && s <= length && a - child <= length - s) {
      *address = parent + (a - child);
      return translate_reg(pbus, address, size, failed);
    }
  }
  return fail("outside every \"ranges\" element of", bus);
}

void Dt::log(char const *fmt, ...)
{
  kprintf("DT: ");
  va_list args;
  va_start(args, fmt);
  kvprintf(fmt, args);
  va_end(args);
}

void Dt::Node::log(char const *fmt, ...) const
{
  Read<Byte_view> const n = _dt ? _dt->name(*this) : Read<Byte_view>();
  if (_dt && _off == _dt->_root)
    kprintf("DT[%s]: ", "/");
  else if (n)
    // A name the walk or libfdt checked: its NUL follows it in the tree.
    kprintf("DT[%s]: ", reinterpret_cast<char const *>(n.value().data()));
  else
    kprintf("DT[@%d]: ", _off);

  va_list args;
  va_start(args, fmt);
  kvprintf(fmt, args);
  va_end(args);
}

Read<Byte_view> Dt::Node::prop(char const *name) const
{
  return _dt ? _dt->prop(*this, name) : Read<Byte_view>();
}

char const *Dt::Node::get_prop_str(char const *name) const
{
  Byte_view v;
  if (!prop(name).get(v))
    return nullptr;
  if (!v.strlen_at(0).ok()) {
    log("Property '%s' does not hold a valid string.", name);
    return nullptr;
  }
  return reinterpret_cast<char const *>(v.data());
}

bool Dt::Node::is_enabled() const
{
  char const *s = get_prop_str("status");
  return !s || !strcmp(s, "ok") || !strcmp(s, "okay");
}

bool Dt::Node::stringlist_has(char const *prop_name, char const *value) const
{
  Byte_view v;
  return prop(prop_name).get(v) && stringlist_holds(v, value);
}

bool Dt::Node::get_cells(uint32_t *address_cells, uint32_t *size_cells) const
{
  int ac = -FDT_ERR_BADOFFSET, sc = -FDT_ERR_BADOFFSET;
  if (_dt)
    _dt->cells(*this, &ac, &sc);
  if (static_cast<unsigned>(ac) > 2 || static_cast<unsigned>(sc) > 2) {
    log("Unsupported value for address/size cells: %d/%d\n", ac, sc);
    return false;
  }
  *address_cells = static_cast<uint32_t>(ac);
  *size_cells = static_cast<uint32_t>(sc);
  return true;
}

bool Dt::Node::get_reg(Node parent, Array_prop<2> *reg) const
{
  if (!parent.is_valid())
    return false;
  uint32_t ac, sc;
  if (!parent.get_cells(&ac, &sc))
    return false;
  Byte_view p;
  bool const found = prop("reg").get(p);
  reg->data = p;
  reg->len = static_cast<uint32_t>(p.size() / 4);
  reg->cell_size[0] = ac;
  reg->cell_size[1] = sc;
  reg->elem_size = ac + sc;
  if (!found)
    return false;
  return reg->elem_size ? reg->len % reg->elem_size == 0 : reg->len == 0;
}
