// Device trees the fuzzer found breaking the tree check itself: libfdt's
// full check follows a null node name on trees older than version 17. The
// loader refuses those before the check runs.
#include "dt/dt.h"
#include "support/recording_uart.h"

#include <libfdt.h>

#include <gtest/gtest.h>

namespace {

// A root and one memory node, as dtc would write them, then stamped with
// another version.
struct Small_tree
{
  alignas(8) char buf[4096];

  Small_tree(uint32_t version, uint32_t last_compatible)
  {
    fdt_create_empty_tree(buf, sizeof(buf));
    int const n = fdt_add_subnode(buf, 0, "memory@40000000");
    fdt_setprop_string(buf, n, "device_type", "memory");
    fdt_pack(buf);
    fdt_set_version(buf, version);
    fdt_set_last_comp_version(buf, last_compatible);
  }
};

TEST(Dt_regression, TreesOlderThanVersion17AreRefused)
{
  struct Case { uint32_t version, last_compatible; char const *out; };
  Case const cases[] = {
    {2, 2, "DT: FDT sanity check failed: FDT_ERR_BADVERSION (-10)\n"},
    {15, 15, "DT: FDT sanity check failed: FDT_ERR_BADVERSION (-10)\n"},
    {16, 16, "DT: FDT sanity check failed: FDT_ERR_BADVERSION (-10)\n"},
    {17, 16, ""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.version);
    Console_capture cap;
    Small_tree t(c.version, c.last_compatible);
    Dt dt;
    dt.init(t.buf);
    EXPECT_EQ(dt.have_fdt(), c.out[0] == 0);
    EXPECT_EQ(cap.text(), c.out);
  }
}

} // namespace
