// Device trees: the check in Dt::init, then on every tree that passes it the
// look-ups the board makes and the scans for memory, reserved memory and
// the CPUs' release address.
#include "fuzz_env.h"

#include "dt/dt.h"
#include "lib/bytes.h"
#include "memory/memory_lists.h"

#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  // The loader cannot know the size of the buffer that holds the tree: it
  // trusts the header's total size. Trees that claim more than the input
  // are not inputs the loader could meet.
  if (size < 40 || size > (1u << 20) || Bytes::be32(data + 4) > size)
    return 0;
  Fuzz_env env;

  // libfdt wants the tree 8-byte aligned; a block of just the tree's size
  // lets the sanitizer see reads past its end.
  std::vector<uint64_t> words((size + 7) / 8);
  memcpy(words.data(), data, size);

  env.run([&] {
    Dt dt;
    dt.init(words.data());
    if (!dt.have_fdt())
      return;
    dt.size();
    static char const *const paths[] = {"/", "/memory", "/cpus", "/psci", "/reserved-memory",
                                        "/chosen"};
    for (char const *p : paths) {
      Dt::Node const n = dt.node_by_path(p);
      if (!n.is_valid())
        continue;
      uint32_t ac, sc, len;
      n.get_cells(&ac, &sc);
      n.get_prop("reg", &len);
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
    dt.setup_memory();
    dt.record_tree();
    dt.cpu_release_addr();
  });
  return 0;
}
