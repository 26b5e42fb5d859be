// The whole-tree scans: RAM, reserved memory (the reserved-memory nodes and
// the memory reservation block) and the tree itself into the memory lists,
// and the secondary CPUs' spin-table release address.
#include "dt/dt.h"
#include "console.h"
#include "memory/memory_lists.h"

#include <string.h>

namespace {

char const ram_name[] = ".ram";
char const reserved_name[] = ".reserved";
char const memreserve_name[] = ".memreserve";
char const dtb_name[] = ".dtb";
char const dt_list_name[] = ".dt_list";

constexpr Dt_name device_type_name("device_type"), enable_method_name("enable-method"),
  release_addr_name("cpu-release-addr");

// [a, a + s - 1] as a region; false (with a message) when the element is
// empty or runs past the end of the address space, which no region can hold.
bool element_region(char const *node_name, uint64_t a, uint64_t s, char const *name,
                    Region::Type type, Region *out)
{
  if (s == 0 || s - 1 > ~0ull - a) {
    Dt::log("Skipping '%s' range at 0x%llx of size 0x%llx: empty or beyond the "
            "address space.\n", node_name ? node_name : "?",
            static_cast<unsigned long long>(a), static_cast<unsigned long long>(s));
    return false;
  }
  *out = Region(a, a + (s - 1), name, type);
  return true;
}

// The list's own search: a walk over every range recorded would make a
// tree of k memory nodes cost k^2.
bool overlaps_ram(Region const &r)
{
  return ram.find_overlap_if(r, [](Region const &m) { return m.type() == Region::Ram; });
}

} // namespace

// The node's name from the tree (its NUL follows it there), or null.
char const *Dt::name_str(Node node) const
{
  Read<Byte_view> const n = name(node);
  return n ? reinterpret_cast<char const *>(n.value().data()) : nullptr;
}

void Dt::setup_memory()
{
  if (!_fdt)
    return;

  // Every node whose device_type is "memory" (its value and NUL, as
  // libfdt's look-up by property value compares it).
  visit_nodes_with_prop(device_type_name, [&](Node node, Byte_view type) {
    if (type.size() != 7 || !string_is(type, "memory"))
      return;
    if (!node.is_enabled())
      return;
    Node const parent = this->parent(node);
    Array_prop<2> reg;
    if (!node.get_reg(parent, &reg))
      return;
    for (unsigned i = 0; i < reg.elements(); ++i) {
      uint64_t a, s;
      Region r;
      if (!get_reg_val(parent, reg, i, &a, &s)
          || !element_region(name_str(node), a, s, ram_name, Region::Ram, &r))
        continue;
      if (!overlaps_ram(r))
        ram.add(r);
    }
  });

  // A reserved range the loader cannot place is not recorded, and nothing
  // keeps the loader from placing over it: each says so. Children without
  // "reg" (a size alone, for the kernel to allocate) reserve nothing yet.
  Node const resv = node_by_path("/reserved-memory");
  if (resv.is_valid()) {
    for (Node child = next_child(resv, Node()); child.is_valid();
         child = next_child(resv, child)) {
      if (!child.is_enabled())
        continue;
      char const *const node_name = name_str(child);
      char const *const name = node_name ? node_name : reserved_name;
      // The children's parent is the node they were found in: no look-up.
      Node const parent = resv;
      Array_prop<2> reg;
      if (!child.get_reg(parent, &reg)) {
        if (child.prop("reg").ok()) {
          kprintf("  WARNING: ");
          child.log("reserved memory not taken: its \"reg\" cannot be read.\n");
        }
        continue;
      }
      for (unsigned i = 0; i < reg.elements(); ++i) {
        uint64_t a, s;
        Region r;
        Untranslated failed;
        if (!get_reg_val(parent, reg, i, &a, &s, &failed)) {
          char const *const bus = failed.bus.offset() == _root ? "/" : name_str(failed.bus);
          kprintf("  WARNING: ");
          child.log("reserved range 0x%llx of size 0x%llx not taken: %s %s.\n",
                    static_cast<unsigned long long>(reg.get(i, 0)),
                    static_cast<unsigned long long>(reg.get(i, 1)), failed.why,
                    bus ? bus : "?");
          continue;
        }
        if (element_region(node_name, a, s, name, Region::Arch, &r))
          regions.add(r);
      }
    }
  }

  // The reservation block's entries are reserved memory just as the
  // nodes' ranges are.
  Byte_view const entries = _reservations;
  for (uint64_t at = 0; entries.contains(at, 16); at += 16) {
    uint64_t const a = entries.be64(at).value(), s = entries.be64(at + 8).value();
    Region r;
    if (element_region(memreserve_name, a, s, memreserve_name, Region::Arch, &r))
      regions.add(r);
  }

  record_tree();
}

void Dt::record_tree()
{
  // The boot asks twice: at the end of the memory scan, and once the RAM
  // is known, for boots whose RAM comes from the command line. The used-
  // region list is set up once, before either, so the first call alone
  // adds the tree's regions.
  if (!_fdt || _recorded)
    return;
  _recorded = true;
  // The node list of a tree that outgrew the list's own arrays: read for
  // as long as the tree is.
  if (uint64_t const size = _list_room.size())
    regions.add(Region::start_size(_list_room.addr(), size, dt_list_name, Region::Boot));
  uint64_t const start = reinterpret_cast<uint64_t>(_fdt);
  regions.add(Region::start_size(start, size(), dtb_name, Region::Root));
}

uint64_t Dt::cpu_release_addr() const
{
  Node const cpus = node_by_path("/cpus");
  if (!cpus.is_valid())
    return ~0ull;

  uint64_t result = ~0ull;
  for (Node cpu = next_child(cpus, Node()); cpu.is_valid(); cpu = next_child(cpus, cpu)) {
    char const *d = cpu.get_prop_str(device_type_name, "device_type");
    if (!d || strcmp(d, "cpu"))
      continue;
    Byte_view methods;
    if (!cpu.prop(enable_method_name).get(methods) || !stringlist_holds(methods, "spin-table"))
      break;

    Byte_view p;
    if (cpu.prop(release_addr_name).get(p)) {
      uint64_t const v = read_cells(p, 0, static_cast<unsigned>(p.size() / 4)).value();
      if (result == ~0ull)
        result = v;
      else if (v != result)
        cpu.log("Sorry: Target uses core-specific CPU release addresses, but only one "
                "currently supported.\n");
    } else if (result != ~0ull) {
      cpu.log("Sorry: Target uses core-specific CPU release addresses, but only one "
              "currently supported.\n");
    }
  }
  return result;
}
