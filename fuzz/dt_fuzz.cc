// Device trees: the check in Dt::init, then on every tree that passes it the
// look-ups the board makes and the scans for memory, reserved memory and
// the CPUs' release address. Oracles: a tree the check takes passes libfdt's
// full check too (which ends on it, since every token was found to move
// on); where the tree starts with its root, paths, parents and "reg" values
// are the ones libfdt finds; every value lies inside the tree; every entry
// of the reservation block is recorded as used memory unless the scan ends
// in the failure path; the tree cut to its blocks' end (as the board
// copies it where its size reaches into the loader) is taken as well; the
// verdict is the same with room for the node list below the tree.
#include "fuzz_env.h"

#include "dt/dt.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "memory/memory_lists.h"

#include <algorithm>
#include <libfdt.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

void require(bool ok, char const *what)
{
  if (!ok) {
    fprintf(stderr, "dt_fuzz: %s\n", what);
    abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  // The loader cannot know the size of the buffer that holds the tree: it
  // trusts the header's total size. Trees that claim more than the input
  // are not inputs the loader could meet.
  if (size < 40 || size > (1u << 20))
    return 0;
  // libfdt wants the tree 8-byte aligned; a block of just the tree's size
  // lets the sanitizer see reads past its end.
  std::vector<uint64_t> words((size + 7) / 8);
  memcpy(words.data(), data, size);
  // The blocks' end is read within the bytes it is given, whatever the
  // header's total size says (the board reads it where that size reaches
  // into the loader).
  uint64_t const blocks = Dt::blocks_end(words.data(), size);
  require(blocks <= size, "the blocks' end lies past the bytes it was read from");
  if (Bytes::be32(data + 4) > size)
    return 0;
  Fuzz_env env;

  // The check's verdict does not depend on where the node list lies: in the
  // object's own entries (counted where they may run out) or in room below
  // the tree, as the board gives it for a large tree.
  bool taken_with_room = false;
  std::vector<uint64_t> room((3 * size + 256) / 8);
  env.run([&] {
    Dt dt;
    dt.init(words.data(), Byte_span(reinterpret_cast<uint8_t *>(room.data()), room.size() * 8));
    taken_with_room = dt.have_fdt();
  });

  env.run([&] {
    Dt dt;
    dt.init(words.data());
    require(dt.have_fdt() == taken_with_room, "the room for the node list changes the verdict");
    if (!dt.have_fdt())
      return;
    void const *const t = words.data();
    require(fdt_check_full(t, size) == 0, "a tree libfdt refuses was taken");
    // A taken tree cut to its blocks, with that total size, is a tree the
    // loader takes too: the board's copy where the size reaches into the
    // loader.
    if (fdt_version(t) >= 17) {
      require(blocks != 0 && blocks <= dt.size(), "a taken tree without its blocks' end");
      std::vector<uint64_t> cut((blocks + 7) / 8);
      memcpy(cut.data(), t, blocks);
      fdt_set_totalsize(cut.data(), static_cast<uint32_t>(blocks));
      Dt copy;
      copy.init(cut.data());
      require(copy.have_fdt(), "a taken tree cut to its blocks is refused");
    }
    uint64_t const begin = reinterpret_cast<uint64_t>(t), end = begin + dt.size();
    bool const root_first = dt.root().offset() == 0;
    static char const *const paths[] = {"/", "/memory", "/cpus", "/psci", "/reserved-memory",
                                        "/chosen"};
    for (char const *p : paths) {
      Dt::Node const n = dt.node_by_path(p);
      if (root_first)
        require(n.offset() == fdt_path_offset(t, p), "path found apart from libfdt");
      if (!n.is_valid())
        continue;
      uint32_t ac, sc;
      n.get_cells(&ac, &sc);
      Read<Byte_view> const reg_bytes = n.prop("reg");
      Byte_view const v = reg_bytes.value();
      if (reg_bytes)
        require(v.addr() >= begin && v.size() <= end - v.addr(), "a value reaches out of the tree");
      if (root_first) {
        int len = -1;
        void const *const want = fdt_getprop(t, n.offset(), "reg", &len);
        require(reg_bytes.ok() == (want != nullptr)
                    && (!want || (v.data() == want && v.size() == static_cast<uint64_t>(len))),
                "a value found apart from libfdt");
        if (n.offset() != 0)
          require(dt.parent(n).offset() == fdt_parent_offset(t, n.offset()),
                  "a parent found apart from libfdt");
      }
      n.get_prop_str("method");
      n.get_prop_str("compatible");
      n.is_enabled();
      Dt::Array_prop<2> reg;
      Dt::Node const parent = n.parent();
      if (n.offset() != 0 && parent.is_valid() && n.get_reg(parent, &reg))
        for (unsigned i = 0; i < reg.elements(); ++i) {
          uint64_t a, s;
          dt.get_reg_val(parent, reg, i, &a, &s);
        }
    }
    static char const *const compatibles[] = {"qemu,fw-cfg-mmio", "arm,smmu-v3", "arm,pl011"};
    for (char const *c : compatibles) {
      Dt::Node const n = dt.node_by_compatible(c);
      if (n.is_valid())
        n.stringlist_has("compatible", c);
    }
    // Every entry of the reservation block (as libfdt reads it) is a used
    // region once the scan comes back; the failure path (an overlap) is the
    // other ending, and an entry no region can hold is skipped, as is the
    // byte at 0 alone: the all-zero region, which the list refuses with a
    // warning.
    if (env.run([&] { dt.setup_memory(); })) {
      for (int i = 0, n = fdt_num_mem_rsv(t); i < n; ++i) {
        uint64_t a = 0, s = 0;
        require(fdt_get_mem_rsv(t, i, &a, &s) == 0 && s != 0, "an entry libfdt cannot read");
        if (s - 1 > ~0ull - a || (a == 0 && s == 1))
          continue;
        Region const want(a, a + s - 1);
        require(std::any_of(regions.begin(), regions.end(),
                            [&](Region const &r) {
                              return r.type() == Region::Arch && r.contains(want);
                            }),
                "a reservation block entry not recorded");
      }
    }
    dt.record_tree();
    dt.cpu_release_addr();
  });
  return 0;
}
