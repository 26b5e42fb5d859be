#include "dt/dt.h"
#include "console.h"
#include "lib/bytes.h"
#include "panic.h"

#include <libfdt.h>
#include <stdarg.h>
#include <string.h>

namespace {

// The flattened tree's header fields and structure-block tokens.
enum : uint64_t {
  Header_size = 40,  // version 17
  Off_dt_struct = 8, Off_dt_strings = 12, Size_dt_strings = 32, Size_dt_struct = 36,
};
enum : uint32_t { Begin_node = 1, End_node = 2, Prop = 3, Nop = 4, End = 9 };

constexpr uint64_t align4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

} // namespace

void Dt::init(void const *fdt)
{
  if (!fdt)
    return;

  _fdt = fdt;
  int rc = fdt_check_header(fdt);
  // Trees older than version 17 name their nodes by full path and carry no
  // structure-block size; QEMU and dtc write version 17, nothing older is
  // worth the risk.
  if (rc == 0 && fdt_version(fdt) < 17)
    rc = -FDT_ERR_BADVERSION;
  // The header check leaves the structure block unchecked, and libfdt
  // trusts it: a property length that points backwards makes its walks
  // loop for ever, one past the block makes them read past the tree. So
  // libfdt sees no structure block that this walk has not checked.
  if (rc == 0)
    rc = walk_structure();
  if (rc < 0) {
    _fdt = nullptr;
    _nodes = -1;
    log("FDT sanity check failed: %s (%d)\n", fdt_strerror(rc), rc);
  }
}

int Dt::walk_structure()
{
  _nodes = -1;
  // Every read below is bounded by the tree's size from its header, which
  // the header check has held against the blocks' offsets and sizes.
  Byte_view const tree(static_cast<uint8_t const *>(_fdt), fdt_totalsize(_fdt));
  uint32_t off_struct = 0, size_struct = 0, off_strings = 0, size_strings = 0;
  if (!tree.be32(Off_dt_struct).get(off_struct) || !tree.be32(Size_dt_struct).get(size_struct)
      || !tree.be32(Off_dt_strings).get(off_strings)
      || !tree.be32(Size_dt_strings).get(size_strings) || off_struct < Header_size
      || !tree.contains(off_struct, size_struct) || !tree.contains(off_strings, size_strings))
    return -FDT_ERR_TRUNCATED;
  Byte_view const structure = tree.sub(off_struct, size_struct);
  Byte_view const strings = tree.sub(off_strings, size_strings);

  _off_struct = off_struct;
  _off_strings = off_strings;
  int at_depth[Max_depth + 1];  // list index of the open node at each depth
  int n = 0;
  unsigned props = 0;
  bool collecting = false;  // properties so far belong to node n - 1
  bool fits = true;  // the list holds every node seen so far
  int depth = -1;    // of the innermost open node; -1 outside the root
  bool root_done = false;
  // Each token moves pos on by at least four bytes: the walk ends within
  // the block's size.
  for (uint64_t pos = 0;;) {
    uint32_t tag = 0;
    if (!structure.be32(pos).get(tag))
      return -FDT_ERR_TRUNCATED;
    switch (tag) {
    case Begin_node: {
      // The root comes first, at offset 0, and there is only one.
      if (root_done || (depth < 0 && pos != 0))
        return -FDT_ERR_BADSTRUCTURE;
      uint64_t len = 0;
      if (!structure.from(pos + 4).strlen_at(0).get(len))
        return -FDT_ERR_TRUNCATED;
      ++depth;
      if (n == Max_nodes || depth > Max_depth)
        fits = false;
      if (fits) {
        _off[n] = static_cast<int>(pos);
        _parent[n] = static_cast<int16_t>(depth ? at_depth[depth - 1] : -1);
        _first_prop[n] = static_cast<uint16_t>(props);
        at_depth[depth] = n++;
      }
      collecting = true;
      pos += 4 + align4(len + 1);
      break;
    }
    case End_node:
      if (depth < 0)
        return -FDT_ERR_BADSTRUCTURE;
      if (--depth < 0)
        root_done = true;
      collecting = false;
      pos += 4;
      break;
    case Prop: {
      uint32_t len = 0, name = 0;
      uint64_t name_len = 0;
      if (depth < 0)
        return -FDT_ERR_BADSTRUCTURE;
      if (!structure.be32(pos + 4).get(len) || !structure.be32(pos + 8).get(name)
          || !structure.contains(pos + 12, len))
        return -FDT_ERR_TRUNCATED;
      if (!strings.from(name).strlen_at(0).get(name_len))
        return -FDT_ERR_BADSTRUCTURE;
      if (collecting && fits) {
        if (props == Max_props)
          fits = false;
        else
          _prop[props++] = static_cast<int>(pos);
      }
      pos += 12 + align4(len);
      break;
    }
    case Nop:
      pos += 4;
      break;
    case End:
      if (!root_done)
        return -FDT_ERR_BADSTRUCTURE;
      if (fits) {
        _first_prop[n] = static_cast<uint16_t>(props);
        _nodes = n;
      }
      return 0;
    default:
      return -FDT_ERR_BADSTRUCTURE;
    }
  }
}

bool Dt::indexed_prop(int offset, char const *name, void const **value, int *bytes) const
{
  int const i = _nodes >= 0 ? index_of(offset) : -1;
  if (i < 0)
    return false;
  // The walk has checked every token, length and name of the tree.
  uint8_t const *const tree = static_cast<uint8_t const *>(_fdt);
  uint8_t const *const structure = tree + _off_struct;
  *value = nullptr;
  for (unsigned p = _first_prop[i]; p < _first_prop[i + 1]; ++p) {
    uint8_t const *const tag = structure + _prop[p];
    char const *const n = reinterpret_cast<char const *>(tree + _off_strings + Bytes::be32(tag + 8));
    // The stored name ends inside the strings block: strcmp stops there.
    if (strcmp(n, name) == 0) {
      *value = tag + 12;
      *bytes = static_cast<int>(Bytes::be32(tag + 4));
      return true;
    }
  }
  return true;
}

int Dt::index_of(int offset) const
{
  int lo = 0, hi = _nodes;
  while (lo < hi) {
    int const mid = lo + (hi - lo) / 2;
    if (_off[mid] < offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < _nodes && _off[lo] == offset ? lo : -1;
}

int Dt::find_node_fn(int after, int (*pred)(void *, int), void *ctx) const
{
  if (_nodes < 0) {
    int off = fdt_next_node(_fdt, after, nullptr);
    for (; off >= 0; off = fdt_next_node(_fdt, off, nullptr))
      if (int const r = pred(ctx, off))
        return r < 0 ? r : off;
    return off;
  }
  int i = 0;
  if (after >= 0) {
    i = index_of(after);
    if (i < 0)
      return -FDT_ERR_BADOFFSET;
    ++i;
  }
  for (; i < _nodes; ++i)
    if (int const r = pred(ctx, _off[i]))
      return r < 0 ? r : _off[i];
  return -FDT_ERR_NOTFOUND;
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

// Without a tree every node is absent.
Dt::Node Dt::node_by_path(char const *path) const
{
  if (!_fdt)
    return Node();
  // "/name" is a child of the root, matched as libfdt matches a path
  // component: the whole name, or the name before "@unit" when the
  // component has no unit itself.
  char const *const name = path[0] == '/' ? path + 1 : nullptr;
  if (_nodes < 0 || !name || !*name || strchr(name, '/'))
    return Node(*this, fdt_path_offset(_fdt, path));
  size_t const len = strlen(name);
  bool const has_unit = memchr(name, '@', len) != nullptr;
  for (int i = 1; i < _nodes; ++i) {
    if (_parent[i] != 0)
      continue;
    int olen = 0;
    char const *const p = fdt_get_name(_fdt, _off[i], &olen);
    if (!p || static_cast<size_t>(olen) < len || memcmp(p, name, len) != 0)
      continue;
    if (p[len] == '\0' || (!has_unit && p[len] == '@'))
      return Node(*this, _off[i]);
  }
  return Node(*this, -FDT_ERR_NOTFOUND);
}

Dt::Node Dt::node_by_compatible(char const *compatible) const
{
  if (!_fdt)
    return Node();
  return Node(*this, find_node(-1, [&](int off) {
                int const err = fdt_node_check_compatible(_fdt, off, compatible);
                return err == 0 ? 1 : err < 0 && err != -FDT_ERR_NOTFOUND ? err : 0;
              }));
}

Dt::Node Dt::parent(Node node) const
{
  if (_nodes >= 0 && node.fdt() == _fdt) {
    int const i = index_of(node.offset());
    if (i == 0)
      return Node(*this, -FDT_ERR_NOTFOUND);
    if (i > 0)
      return Node(*this, _off[_parent[i]]);
  }
  return node.parent();
}

uint64_t Dt::read_cells(void const *cells, unsigned count)
{
  uint8_t const *p = static_cast<uint8_t const *>(cells);
  uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i)
    v = (v << 32) | Bytes::be32(p + i * 4u);
  if (size_t(count) * 4 > sizeof(v))
    log("Cell size %zu larger than provided storage type %zu!\n", size_t(count) * 4,
        sizeof(v));
  return v;
}

bool Dt::get_reg_val(Node parent, Array_prop<2> const &reg, unsigned i,
                     uint64_t *address, uint64_t *size) const
{
  if (i >= reg.elements())
    return false;
  uint64_t a = reg.get(i, 0);
  uint64_t s = reg.get(i, 1);
  if (!translate_reg(parent, &a, &s))
    return false;
  if (address)
    *address = a;
  if (size)
    *size = s;
  return true;
}

bool Dt::translate_reg(Node bus, uint64_t *address, uint64_t *size) const
{
  if (bus.offset() == 0)
    return true;

  uint32_t cac, csc, pac, psc;
  if (!bus.get_cells(&cac, &csc))
    return false;
  Node const pbus = parent(bus);
  if (!pbus.get_cells(&pac, &psc))
    return false;

  uint32_t len;
  void const *r = bus.get_prop("ranges", &len);
  if (!r)
    return false;

  Array_prop<3> ranges;
  ranges.data = r;
  ranges.len = len;
  ranges.cell_size[0] = cac;
  ranges.cell_size[1] = pac;
  ranges.cell_size[2] = csc;
  ranges.elem_size = cac + pac + csc;
  if (ranges.elem_size == 0 || len % ranges.elem_size) {
    bus.log("Unexpected ranges property size.\n");
    return false;
  }
  if (len < ranges.elem_size)
    return true;

  uint64_t const a = *address, s = *size;
  for (unsigned i = 0; i < ranges.elements(); ++i) {
    uint64_t const child = ranges.get(i, 0);
    uint64_t const parent = ranges.get(i, 1);
    uint64_t const length = ranges.get(i, 2);
    // child <= a && a + s <= child + length, without wrapping sums.
    if (a >= child && s <= length && a - child <= length - s) {
      *address = parent + (a - child);
      return translate_reg(pbus, address, size);
    }
  }
  return false;
}

void Dt::log(char const *fmt, ...)
{
  kprintf("DT: ");
  va_list args;
  va_start(args, fmt);
  kvprintf(fmt, args);
  va_end(args);
}

Dt::Node Dt::Node::parent() const
{
  Node p(_fdt, fdt_parent_offset(_fdt, _off));
  p._dt = _dt;
  return p;
}

void Dt::Node::log(char const *fmt, ...) const
{
  if (_off == 0)
    kprintf("DT[%s]: ", "/");
  else if (char const *name = fdt_get_name(_fdt, _off, nullptr))
    kprintf("DT[%s]: ", name);
  else
    kprintf("DT[@%d]: ", _off);

  va_list args;
  va_start(args, fmt);
  kvprintf(fmt, args);
  va_end(args);
}

void const *Dt::Node::prop_bytes(char const *name, int *bytes) const
{
  void const *p = nullptr;
  if (_dt && _dt->_fdt == _fdt && _dt->indexed_prop(_off, name, &p, bytes))
    return p;
  return fdt_getprop_namelen(_fdt, _off, name, static_cast<int>(strlen(name)), bytes);
}

void const *Dt::Node::get_prop(char const *name, uint32_t *len) const
{
  int bytes = 0;
  void const *p = prop_bytes(name, &bytes);
  if (p && len)
    *len = static_cast<uint32_t>(bytes) / 4;
  return p;
}

char const *Dt::Node::get_prop_str(char const *name) const
{
  int bytes = 0;
  char const *p = static_cast<char const *>(prop_bytes(name, &bytes));
  if (!p)
    return nullptr;
  if (bytes <= 0 || !memchr(p, 0, static_cast<size_t>(bytes))) {
    log("Property '%s' does not hold a valid string.", name);
    return nullptr;
  }
  return p;
}

bool Dt::Node::is_enabled() const
{
  char const *s = get_prop_str("status");
  return !s || !strcmp(s, "ok") || !strcmp(s, "okay");
}

bool Dt::Node::stringlist_has(char const *prop, char const *value) const
{
  return fdt_stringlist_search(_fdt, _off, prop, value) >= 0;
}

bool Dt::Node::get_cells(uint32_t *address_cells, uint32_t *size_cells) const
{
  int const ac = fdt_address_cells(_fdt, _off);
  int const sc = fdt_size_cells(_fdt, _off);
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
  uint32_t len = 0;
  void const *p = get_prop("reg", &len);
  reg->data = p;
  reg->len = p ? len : 0;
  reg->cell_size[0] = ac;
  reg->cell_size[1] = sc;
  reg->elem_size = ac + sc;
  if (!p)
    return false;
  return reg->elem_size ? reg->len % reg->elem_size == 0 : reg->len == 0;
}
