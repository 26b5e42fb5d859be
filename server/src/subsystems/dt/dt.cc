#include "dt/dt.h"
#include "console.h"
#include "lib/word_scan.h"
#include "panic.h"

#include <libfdt.h>
#include <stdarg.h>
#include <string.h>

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

// The place of key in the n ascending values at(0), ..., at(n - 1), or -1.
template <typename At>
int sorted_index(int n, int key, At at)
{
  int lo = 0, hi = n;
  while (lo < hi) {
    int const mid = lo + (hi - lo) / 2;
    if (at(mid) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < n && at(lo) == key ? lo : -1;
}

// The length of the NUL-terminated string at off in block, as strlen_at
// gives it, a word at a time while whole words lie in the block.
__attribute__((always_inline)) inline Read<uint64_t> name_len(Byte_view block, uint64_t off)
{
  uint64_t k = 0;
  for (uint64_t w = 0; block.le64(off + k).get(w); k += 8)
    if (uint64_t const z = Word_scan::zero_bytes(w))
      return Read<uint64_t>(k + Word_scan::first_marked(z));
  Read<uint64_t> const rest = block.from(off + k).strlen_at(0);
  return rest ? Read<uint64_t>(k + rest.value()) : rest;
}

// The name at at of block, whose first word is want's (with its NUL for a
// short name, which that word then decides), is want.
__attribute__((always_inline)) inline bool same_name(Byte_view block, uint64_t at,
                                                     Dt_name const &want)
{
  return (want.is_short() && block.le64(at).ok()) || want.is_at(block, at);
}

// The name at at of block differs from the one whose first word is head
// where mask is set: in that word, or, close to the block's end where no
// whole word can be read, in its first byte.
__attribute__((always_inline)) inline bool differs(Byte_view block, uint64_t at, uint64_t head,
                                                   uint64_t mask)
{
  uint64_t w = 0;
  if (block.le64(at).get(w))
    return (w ^ head) & mask;
  uint8_t b = 0;
  return block.u8(at).get(b) && ((b ^ head) & mask & 0xff);
}

// The names the look-ups ask for, built at compile time.
constexpr Dt_name compatible_name("compatible"), address_cells_name("#address-cells"),
  size_cells_name("#size-cells"), ranges_name("ranges"), reg_name("reg"),
  status_name("status");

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
    _list_room = Byte_span();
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
  _room = room;
  _list_room = Byte_span();
  _recorded = false;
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

  // Where the list goes. Each node's tokens up to its name take eight
  // bytes of the structure block at least, each property's twelve: the
  // list of whatever the walk meets (two entries a node, one a property,
  // two for the end and one that a property outside the list is written
  // to) fits (size + 3) / 4 + 3 entries, sound tree or not. Where the own
  // entries hold that many, or the room does (32 bytes for every twelve of
  // the structure block and 48), the walk needs no count of what is left.
  uint64_t const s = _structure.size();
  if ((s + 3) / 4 + 3 <= Own_entries)
    return walk<false>(_own, Own_entries, off_struct);
  if (_room.size()) {
    uint64_t const need = (s / 12 + 2) * 32 + 48;
    uint64_t const end = _room.addr() + _room.size();
    if (need <= _room.size() && ((end - need) & ~uint64_t{7}) >= _room.addr()) {
      _list_room = _room.sub(((end - need) & ~uint64_t{7}) - _room.addr(), need);
      return walk<false>(reinterpret_cast<Entry *>(_list_room.data()), need / sizeof(Entry),
                         off_struct);
    }
  }
  return walk<true>(_own, Own_entries, off_struct);
}

template <bool Counted>
Parse_error Dt::walk(Entry *entries, uint64_t cap, uint64_t off_struct)
{
  // The blocks in locals: the list's stores below could otherwise stand
  // for stores into the views, which the walk would then read again.
  Byte_view const structure = _structure, strings = _strings;
  // When the strings block ends in a NUL, every name that starts in it ends
  // in it too: a name offset below names_end needs no further look.
  uint64_t const names_end = strings.u8(strings.size() - 1).value_or(1) == 0 ? strings.size() : 0;

  // The walk's list: node k at base[2k], property j at top[-1 - j]. Where
  // the entries may run out (Counted: free, the entries left between
  // nodes and properties, below 0) a tree that outgrows them goes on
  // being checked with a list of its own that nothing reads: every node
  // and property then lands in scratch.
  Entry scratch[4] = {};
  Entry *base = entries, *top = entries + cap;
  int64_t free = static_cast<int64_t>(cap) - 3;
  int n = 0, cur = -1, depth = 0;
  Entry *next_prop = top - 1;  // where the next property goes
  int nstep = 1;                     // 0 without a list
  int64_t pstep = 1, pstep_on = 1;  // 0 while the properties are libfdt's to skip
  auto unlisted = [&]() __attribute__((always_inline)) {
    base = scratch;
    top = scratch + 4;
    next_prop = top - 1;
    n = cur = 0;
    nstep = 0;
    pstep = pstep_on = 0;
    free = INT64_MAX;
    scratch[0] = Entry::of(0, 0);
    _list_room = Byte_span();
  };

  // Each token moves pos on by at least four bytes: the walk ends within
  // the block's size. A failure names the token's offset in the tree.
  uint64_t pos = 0;
  uint32_t tag = 0;
  for (;; pos += 4) {
    if (!structure.be32(pos).get(tag))
      return refused(Token_past_block, off_struct + pos);
    if (tag == Begin_node)
      break;
    if (tag != Nop)
      return refused(tag == Prop || tag == End_node || tag == End ? Token_misplaced
                                                                   : Token_unknown,
                     off_struct + pos);
  }
  {
    uint64_t len = 0;
    if (!name_len(structure, pos + 4).get(len))
      return refused(Name_past_block, off_struct + pos);
    if (len != 0)
      return refused(Root_named, off_struct + pos);
    _root = static_cast<int>(pos);
    base[0] = Entry::of(static_cast<uint32_t>(pos), ~0u);
    base[1] = Entry::of(0, 0);
    cur = 0;
    n = 1;
    free -= 2;
    pos += 8;
  }
  // The last property's token: a value that runs past the block is found
  // where the token after it cannot be read.
  uint64_t last_prop = ~uint64_t{0};
  for (;;) {
    // The token's reads from a view that starts with it: each then tests
    // only the bytes left.
    // Where twelve bytes are left, as for all but the block's last tokens,
    // a property's tag, length and name lie in them: one test for the
    // three reads.
    Byte_view const at = structure.sub(pos, 12);
    if (!at.size() && !structure.be32(pos).get(tag)) {
      uint64_t const fields = structure.be64(last_prop + 4).value_or(0);
      if (last_prop != ~uint64_t{0} && last_prop + 12 + align4(fields >> 32) == pos
          && !structure.contains(last_prop + 12, fields >> 32))
        return refused(Value_past_block, off_struct + last_prop);
      return refused(Token_past_block, off_struct + pos);
    }
    if (at.size())
      tag = at.be32(0).value();
    if (tag == Prop) {
      // The value's length and the name's offset, in one read.
      uint64_t fields = 0;
      if (!at.be64(4).get(fields))
        return refused(Value_past_block, off_struct + pos);
      uint32_t const len = static_cast<uint32_t>(fields >> 32);
      uint32_t const name = static_cast<uint32_t>(fields);
      if (name >= names_end) {
        if (!structure.contains(pos + 12, len))
          return refused(Value_past_block, off_struct + pos);
        if (name >= strings.size() || !strings.from(name).strlen_at(0).ok())
          return refused(Prop_name_outside, off_struct + pos);
      }
      if (Counted && (free -= pstep) < 0)
        unlisted();
      *next_prop = Entry::of(static_cast<uint32_t>(pos), name);
      next_prop -= pstep;
      last_prop = pos;
      // The token after the value lies past it: where that is read, the
      // value lies inside the block.
      pos += 12 + align4(len);
    } else if (tag == Begin_node) {
      // The name's first word lies in the token's twelve bytes where they
      // are left, and most names end in it; the rest is looked for after it.
      uint64_t len = 0, head = 0;
      uint64_t const z = at.le64(4).get(head) ? Word_scan::zero_bytes(head) : 0;
      uint64_t const skip = at.size() ? 8 : 0;
      if (z)
        len = Word_scan::first_marked(z);
      else if (name_len(structure, pos + 4 + skip).get(len))
        len += skip;
      else
        return refused(Name_past_block, off_struct + pos);
      if (Counted && (free -= 2) < 0)
        unlisted();
      base[2 * n] = Entry::of(static_cast<uint32_t>(pos), static_cast<uint32_t>(cur));
      base[2 * n + 1] = Entry::of(static_cast<uint32_t>(top - 1 - next_prop), 0);
      cur = n;
      n += nstep;
      ++depth;
      pstep = pstep_on;
      pos += 4 + align4(len + 1);
    } else if (tag == End_node) {
      base[2 * cur + 1].word |= uint64_t{static_cast<uint32_t>(n)} << 32;
      pstep = 0;
      pos += 4;
      if (--depth < 0)
        break;
      cur = static_cast<int>(base[2 * cur].b());
    } else if (tag == Nop) {
      pos += 4;
    } else {
      return refused(tag == End ? Token_misplaced : Token_unknown, off_struct + pos);
    }
  }
  // After the root's end only the end of the block may follow.
  if (!structure.be32(pos).get(tag))
    return refused(Token_past_block, off_struct + pos);
  if (tag != End)
    return refused(Token_misplaced, off_struct + pos);
  if (!nstep) {
    if (_root != 0)
      return refused(Root_late, off_struct + static_cast<uint64_t>(_root));
    list_top_nodes();
    return Parse_error{};
  }
  // The end of the last node's properties.
  base[2 * n + 1] = Entry::of(static_cast<uint32_t>(top - 1 - next_prop), 0);
  _node = base;
  _prop_top = top;
  _nodes = n;
  return Parse_error{};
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

int Dt::index_of(int offset) const
{
  return indexed() ? sorted_index(_nodes, offset,
                                  [this](int k) { return static_cast<int>(node_token(k)); })
                   : -1;
}

void Dt::list_top_nodes()
{
  _top_nodes = 0;
  for (int c = node_from(after_name(static_cast<uint64_t>(_root))); c >= 0;
       c = node_from(after_subtree(static_cast<uint64_t>(c)))) {
    if (_top_nodes < Max_top_nodes)
      _top[_top_nodes] = c;
    if (++_top_nodes > Max_top_nodes)
      break;
  }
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
  uint64_t const at = static_cast<uint64_t>(node.offset()) + 4;
  return Read<Byte_view>(_structure.sub(at, name_len(_structure, at).value()));
}

Read<Byte_view> Dt::value_at(uint64_t token) const
{
  uint32_t len = 0;
  if (!_structure.be32(token + 4).get(len))
    return {};
  return Read<Byte_view>(_structure.sub(token + 12, len));
}

Read<Byte_view> Dt::prop(Node node, Dt_name const &name) const
{
  if (!_fdt || !node.is_valid())
    return {};
  if (!indexed())
    return walked_prop(node, name);
  int const i = index_of(node);
  if (i < 0)
    return {};
  // The check has read each property's length and name.
  Entry const *const props = _prop_top;
  for (uint32_t j = first_prop(i), end = first_prop(i + 1);; ++j) {
    j = prop_candidate(props, j, end, _strings, name.head(), name.full_mask());
    if (j >= end)
      return {};
    Entry const e = props[-1 - static_cast<int64_t>(j)];
    if (same_name(_strings, e.b(), name))
      if (Read<Byte_view> const v = value_at(e.a()))
        return v;
  }
}

Read<Byte_view> Dt::walked_prop(Node node, Dt_name const &name) const
{
  // The properties before the node's first sub-node or its end.
  for (uint64_t pos = after_name(static_cast<uint64_t>(node.offset()));;) {
    uint32_t const tag = _structure.be32(pos).value_or(End);
    if (tag == Prop) {
      uint64_t const fields = _structure.be64(pos + 4).value_or(0);
      if (name.is_at(_strings, static_cast<uint32_t>(fields)))
        return Read<Byte_view>(_structure.sub(pos + 12, fields >> 32));
    } else if (tag != Nop) {
      return {};
    }
    pos = after_token(pos, tag);
  }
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
  auto read = [&](Dt_name const &name, int absent) {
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
  int const ac = read(address_cells_name, 2);
  *address_cells = ac == 0 ? -FDT_ERR_BADNCELLS : ac;
  *size_cells = read(size_cells_name, 1);
}

Dt::Node Dt::find_node_with_prop_fn(Dt_name const &name,
                                    bool (*pred)(void *, Node, Byte_view), void *ctx,
                                    bool every) const
{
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
        if (name.is_at(_strings, static_cast<uint32_t>(fields))) {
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
  // In locals, which pred cannot change: the loop reads them from
  // registers.
  Entry const *const props = _prop_top;
  // A search that reads every property first finds where the strings
  // block holds the name. At one offset only (as in a tree with its
  // strings shared), a property has the name when it names that offset:
  // the loop compares numbers instead of names. Without the name in the
  // block no property has it. A search that may stop early compares names:
  // the strings block is as long as a good part of the list.
  uint32_t at = 0;
  size_t const places = every ? name.offsets_in(_strings, &at, 1) : 2;
  if (places == 0)
    return Node(*this, -FDT_ERR_NOTFOUND);
  int done = -1;
  int node = 0;
  for (uint32_t j = 0, end = first_prop(_nodes);; ++j) {
    if (places == 1) {
      j = prop_named(props, j, end, at);
      if (j >= end)
        break;
    } else {
      j = prop_candidate(props, j, end, _strings, name.head(), name.full_mask());
      if (j >= end)
        break;
      if (!same_name(_strings, props[-1 - static_cast<int64_t>(j)].b(), name))
        continue;
    }
    while (first_prop(node + 1) <= j)
      ++node;
    Read<Byte_view> const v = node == done ? Read<Byte_view>() : value_at(prop_entry(j).a());
    if (!v)
      continue;
    done = node;
    if (pred(ctx, listed(node), v.value()))
      return listed(node);
  }
  return Node(*this, -FDT_ERR_NOTFOUND);
}

uint32_t Dt::prop_candidate(Entry const *top, uint32_t j, uint32_t end, Byte_view block,
                            uint64_t head, uint64_t mask)
{
  for (; j < end; ++j)
    if (!differs(block, top[-1 - static_cast<int64_t>(j)].b(), head, mask))
      break;
  return j;
}

uint32_t Dt::prop_named(Entry const *top, uint32_t j, uint32_t end, uint32_t name)
{
  // Property j is at top[-1 - j]: the loops step down from it to the one
  // below property end - 1, eight entries a step while eight are left.
  Entry const *e = top - 1 - static_cast<int64_t>(j);
  Entry const *const stop = top - 1 - static_cast<int64_t>(end);
  for (; e - stop >= 8; e -= 8)
    if (e[0].b() == name || e[-1].b() == name || e[-2].b() == name || e[-3].b() == name
        || e[-4].b() == name || e[-5].b() == name || e[-6].b() == name || e[-7].b() == name)
      break;
  for (; e > stop; --e)
    if (e->b() == name)
      break;
  return static_cast<uint32_t>(top - 1 - e);
}

int Dt::child_candidate(Entry const *nodes, int j, int end, Byte_view block, uint64_t head,
                        uint64_t mask)
{
  // Indices of the list are below 2^31: as unsigned they need no sign.
  uint32_t k = static_cast<uint32_t>(j);
  for (uint32_t const e = static_cast<uint32_t>(end); k < e; k = nodes[2 * uint64_t{k} + 1].b())
    if (!differs(block, uint64_t{nodes[2 * uint64_t{k}].a()} + 4, head, mask))
      break;
  return static_cast<int>(k);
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
  if (i < 0 || (child.is_valid() && (j < 0 || node_parent(j) != i)))
    return Node(*this, -FDT_ERR_BADOFFSET);
  // A first child comes right after its parent in the list, a sibling
  // after the subtree before it.
  int const next = j >= 0 ? subtree_end(j) : i + 1;
  return next < subtree_end(i) ? listed(next) : Node(*this, -FDT_ERR_NOTFOUND);
}

// As libfdt matches a path component: the whole name, or the name before
// "@unit" when the component has no unit itself.
Dt::Node Dt::child_named(Node node, char const *c, size_t len) const
{
  bool const has_unit = memchr(c, '@', len) != nullptr;
  Dt_name const want(c, len);
  Byte_view const structure = _structure;
  uint64_t const head = want.head(), head_mask = want.head_mask();
  // The name starts after the tag and its NUL lies inside the block; most
  // differ from the component in their first word.
  auto differs = [&](uint64_t off) __attribute__((always_inline)) {
    uint64_t w = 0;
    return structure.le64(off + 4).get(w) && ((w ^ head) & head_mask);
  };
  auto named = [&](uint64_t off) __attribute__((noinline)) {
    uint8_t after = 1;
    return want.prefix_at(structure, off + 4, &after)
           && (after == 0 || (after == '@' && !has_unit));
  };
  if (!indexed()) {
    if (node.offset() == _root && _top_nodes <= Max_top_nodes) {
      for (int k = 0; k < _top_nodes; ++k)
        if (!differs(static_cast<uint64_t>(_top[k])) && named(static_cast<uint64_t>(_top[k])))
          return Node(*this, _top[k]);
      return Node(*this, -FDT_ERR_NOTFOUND);
    }
    for (Node j = next_child(node, Node()); j.is_valid(); j = next_child(node, j))
      if (!differs(static_cast<uint64_t>(j.offset())) && named(static_cast<uint64_t>(j.offset())))
        return j;
    return Node(*this, -FDT_ERR_NOTFOUND);
  }
  int const i = index_of(node);
  if (i < 0)
    return Node(*this, -FDT_ERR_BADOFFSET);
  // The children, from the one right after their parent, each after the
  // subtree of the one before.
  for (int j = i + 1, end = subtree_end(i);; j = subtree_end(j)) {
    j = child_candidate(_node, j, end, structure, head, head_mask);
    if (j >= end)
      break;
    if (named(node_token(j)))
      return listed(j);
  }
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
  return find_node_with_prop(compatible_name, [compatible](Node, Byte_view v) {
    return stringlist_holds(v, compatible);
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
    if (_top_nodes <= Max_top_nodes
        && sorted_index(_top_nodes, off, [this](int k) { return _top[k]; }) >= 0)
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
  return listed(node_parent(i));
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
  if (!bus.prop(ranges_name).get(r))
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
  return prop(Dt_name(name));
}

Read<Byte_view> Dt::Node::prop(Dt_name const &name) const
{
  return _dt ? _dt->prop(*this, name) : Read<Byte_view>();
}

char const *Dt::Node::get_prop_str(char const *name) const
{
  return get_prop_str(Dt_name(name), name);
}

char const *Dt::Node::get_prop_str(Dt_name const &name, char const *text) const
{
  Byte_view v;
  if (!prop(name).get(v))
    return nullptr;
  if (!v.strlen_at(0).ok()) {
    log("Property '%s' does not hold a valid string.", text);
    return nullptr;
  }
  return reinterpret_cast<char const *>(v.data());
}

bool Dt::Node::is_enabled() const
{
  char const *s = get_prop_str(status_name, "status");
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
  bool const found = prop(reg_name).get(p);
  reg->data = p;
  reg->len = static_cast<uint32_t>(p.size() / 4);
  reg->cell_size[0] = ac;
  reg->cell_size[1] = sc;
  reg->elem_size = ac + sc;
  if (!found)
    return false;
  return reg->elem_size ? reg->len % reg->elem_size == 0 : reg->len == 0;
}
