// The QEMU virt board without its devices: the kernel's UART record, the
// device-tree copy below the loader, the ".fdt" module, the recorded tree,
// the SMMU check, the release address and the PSCI restart conduit.
#include "qemu_virt/platform_arm_virt.h"
#include "ARCH-host/machine/host_state.h"
#include "kernel_pages/kernel_pages.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "boot_modules/mbi.h"
#include "memory/memory_lists.h"
#include "support/dt_blob.h"
#include "ARCH-host/machine/guest_ram.h"
#include "support/kip_page.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

std::string fixture(char const *name) { return std::string(ZO_DT_FIXTURE_DIR "/") + name; }

constexpr uint64_t Loader_code = 0x48000000;

struct Virt_board : ::testing::Test
{
  Guest_ram guest;
  Platform_arm_virt board;
  // The failure path ends in the test platform's reboot, which hands
  // control back; the board's own would return and spin.
  Test_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;

  void SetUp() override
  {
    Host_state::reset();
    Host_state::loader_start = Loader_code;
    Host_state::loader_end = Loader_code + 0x100000;
    init_regions_list();
    init_ram_list(Region_list::No_limit);
    kopt_flags = 0;
    memset(kernel_uart_config.raw, 0, sizeof(kernel_uart_config.raw));
  }

  // The tree where QEMU leaves it; total size patched when asked.
  void place_tree(char const *name, uint32_t total_size = 0)
  {
    Dt_blob blob(fixture(name));
    memcpy(guest.ptr(::Virt_board::Qemu_fdt_addr), blob.data(), blob.size());
    if (total_size)
      Bytes::put_be32(guest.ptr(::Virt_board::Qemu_fdt_addr) + 4, total_size);
  }

  // The used regions of a name, in list order.
  static std::vector<Region> recorded(char const *name)
  {
    std::vector<Region> out;
    for (Region const &r : regions)
      if (r.name() && !strcmp(r.name(), name))
        out.push_back(r);
    return out;
  }

  // What init does after the console: copy the tree, then init_dt.
  void boot_tree(char const *name, Internal_module_list &list)
  {
    place_tree(name);
    uint64_t const at = Platform_arm_virt::copy_device_tree(::Virt_board::Qemu_fdt_addr);
    ASSERT_NE(at, 0u);
    board.take_tree(at, list);
    ASSERT_TRUE(board.dt.have_fdt());
  }
};

TEST_F(Virt_board, kernel_uart_record_and_flags)
{
  kopt_flags = 4;
  Platform_arm_virt::fill_kernel_uart_config();
  uint8_t const expect[28] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0x80, 0x10, 0x6e, 0x01,          // 23990400 Hz
    0x00, 0xc2, 0x01, 0x00,          // 115200 baud
    33, 0,                           // interrupt
    0, 2,
    0x00, 0x00, 0x00, 0x09, 0, 0, 0, 0,  // 0x09000000
  };
  EXPECT_EQ(memcmp(kernel_uart_config.raw, expect, sizeof(expect)), 0);
  EXPECT_EQ(kopt_flags, 0x700004u);
}

TEST_F(Virt_board, tree_copy_lands_page_aligned_below_the_loader_code)
{
  struct Case { uint32_t total; uint64_t dst; };
  Case const cases[] = {
    {0x2000, Loader_code - 0x2000},   // a multiple of 4096 ends at the code
    {5000, Loader_code - 0x2000},     // otherwise below it, gap < 4096
    {0x1000, Loader_code - 0x1000},
  };
  for (Case const &c : cases) {
    place_tree("virt_board.dtb", c.total);
    uint8_t const *src = guest.ptr(::Virt_board::Qemu_fdt_addr);
    uint64_t const at = Platform_arm_virt::copy_device_tree(::Virt_board::Qemu_fdt_addr);
    EXPECT_EQ(at, c.dst) << c.total;
    EXPECT_LE(at + c.total, Loader_code);
    EXPECT_LT(Loader_code - (at + c.total), 4096u);
    EXPECT_EQ(memcmp(guest.ptr(at), src, c.total), 0);
  }
}

// QEMU declares a total size with room for the tree to grow; the firmware
// may load the loader into that room. The tree's blocks are copied when
// they end below the loader, and the copy's total size is theirs.
TEST_F(Virt_board, tree_whose_size_reaches_into_the_loader_keeps_its_blocks)
{
  Dt_blob const blob(fixture("virt_board.dtb"));
  uint64_t const blocks = blob.size();  // dtc writes the blocks and nothing after them
  uint64_t const src = ::Virt_board::Qemu_fdt_addr;
  struct Case
  {
    char const *what;
    uint64_t code;      // the loader's code starts here
    uint32_t total;     // the header's total size
    uint32_t version;
    bool copied;
  };
  Case const cases[] = {
    {"blocks end at the loader", src + blocks, 0x100000, 17, true},
    {"blocks end a page below it", src + blocks + 0x1000, 0x100000, 17, true},
    {"last block's last byte in the loader", src + blocks - 1, 0x100000, 17, false},
    {"the largest size libfdt takes", src + 0x10000, 0x7fffffff, 17, true},
    // A version 16 header does not size the structure block: its end
    // cannot be known without the walk.
    {"version 16", src + 0x10000, 0x100000, 16, false},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Host_state::loader_start = c.code;
    place_tree("virt_board.dtb", c.total);
    Bytes::put_be32(guest.ptr(src) + 20, c.version);
    std::vector<uint8_t> const before(guest.ptr(src), guest.ptr(src) + blocks);
    memset(guest.ptr(c.code), 0x5a, 0x1000);
    cap.clear();
    uint64_t const at = Platform_arm_virt::copy_device_tree(src);
    EXPECT_EQ(guest.ptr(c.code)[0], 0x5a);
    if (!c.copied) {
      EXPECT_EQ(at, 0u);
      char want[128];
      snprintf(want, sizeof want,
               "  WARNING: device tree at 0x%llx reaches into the loader at 0x%llx, not used\n",
               static_cast<unsigned long long>(src), static_cast<unsigned long long>(c.code));
      EXPECT_EQ(cap.text(), want);
      continue;
    }
    EXPECT_EQ(at, (c.code - blocks) & ~0xfffull);
    EXPECT_EQ(cap.text(), "");
    // The same bytes but for the total size, which is now the blocks' end.
    std::vector<uint8_t> want = before;
    Bytes::put_be32(want.data() + 4, static_cast<uint32_t>(blocks));
    EXPECT_EQ(std::vector<uint8_t>(guest.ptr(at), guest.ptr(at) + blocks), want);
    Internal_module_list list;
    board.take_tree(at, list);
    EXPECT_TRUE(board.dt.have_fdt());
    EXPECT_EQ(board.dt.size(), blocks);
  }
}

// Where the total size fits, the whole of it is copied, whatever it holds
// after the blocks.
TEST_F(Virt_board, tree_that_fits_is_copied_whole)
{
  uint64_t const room = Loader_code - ::Virt_board::Qemu_fdt_addr;
  place_tree("virt_board.dtb", static_cast<uint32_t>(room));
  memset(guest.ptr(Loader_code - 0x100), 0xa5, 0x100);
  EXPECT_EQ(Platform_arm_virt::copy_device_tree(::Virt_board::Qemu_fdt_addr),
            ::Virt_board::Qemu_fdt_addr);
  EXPECT_EQ(Bytes::be32(guest.ptr(::Virt_board::Qemu_fdt_addr) + 4), room);
  EXPECT_EQ(guest.ptr(Loader_code - 1)[0], 0xa5);
}

TEST_F(Virt_board, no_valid_tree_no_copy)
{
  memset(guest.ptr(::Virt_board::Qemu_fdt_addr), 0, 64);
  memset(guest.ptr(Loader_code - 0x100000), 0x5a, 0x100000);
  EXPECT_EQ(Platform_arm_virt::copy_device_tree(::Virt_board::Qemu_fdt_addr), 0u);
  EXPECT_EQ(guest.ptr(Loader_code - 1)[0], 0x5a);

  Internal_module_list list;
  board.init_dt(list);  // nothing recorded by init: address 0
  EXPECT_FALSE(board.dt.have_fdt());
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.first, nullptr);
}

TEST_F(Virt_board, fdt_module_describes_the_tree)
{
  Internal_module_list list;
  boot_tree("virt_board.dtb", list);
  ASSERT_EQ(list.count, 1u);
  ASSERT_EQ(list.first, &board.fdt_module);
  EXPECT_STREQ(list.first->cmdline, ".fdt");
  zoutil_zomod_entry e{};
  list.first->fill_entry(e);
  EXPECT_EQ(e.start, reinterpret_cast<uint64_t>(board.dt.fdt()));
  EXPECT_EQ(e.end - e.start, Bytes::be32(guest.ptr(e.start) + 4));
}

// With "-mem=" options setup_memory_map does not run; the tree must still
// be recorded, and only once when it does run.
TEST_F(Virt_board, tree_recorded_with_and_without_memory_scan)
{
  for (bool scan : {false, true}) {
    init_regions_list();
    init_ram_list(Region_list::No_limit);
    Internal_module_list list;
    boot_tree("virt_board.dtb", list);
    if (scan)
      board.setup_memory_map();
    board.post_memory_setup();
    std::vector<Region> const dtb = recorded(".dtb");
    ASSERT_EQ(dtb.size(), 1u) << "memory scan " << scan;
    EXPECT_EQ(dtb[0].begin(), reinterpret_cast<uint64_t>(board.dt.fdt()));
    EXPECT_EQ(dtb[0].size(), board.dt.size());
  }
}

// A tree with more nodes than the node list's own arrays hold: the list
// moves to the top of the RAM below the tree's copy, is recorded there
// once, with or without the memory scan, and answers its look-ups.
TEST_F(Virt_board, big_tree_takes_its_list_below_its_copy)
{
  for (bool scan : {false, true}) {
    init_regions_list();
    init_ram_list(Region_list::No_limit);
    std::vector<uint8_t> t(1 << 16);
    ASSERT_EQ(fdt_create(t.data(), static_cast<int>(t.size())), 0);
    ASSERT_EQ(fdt_finish_reservemap(t.data()), 0);
    ASSERT_EQ(fdt_begin_node(t.data(), ""), 0);
    ASSERT_EQ(fdt_property_u32(t.data(), "#address-cells", 2), 0);
    ASSERT_EQ(fdt_property_u32(t.data(), "#size-cells", 2), 0);
    ASSERT_EQ(fdt_begin_node(t.data(), "memory@40000000"), 0);
    ASSERT_EQ(fdt_property_string(t.data(), "device_type", "memory"), 0);
    uint32_t const reg[] = {0, cpu_to_fdt32(0x40000000), 0, cpu_to_fdt32(0x10000000)};
    ASSERT_EQ(fdt_property(t.data(), "reg", reg, sizeof reg), 0);
    ASSERT_EQ(fdt_end_node(t.data()), 0);
    for (int i = 0; i < 700; ++i) {
      ASSERT_EQ(fdt_begin_node(t.data(), ("n" + std::to_string(i)).c_str()), 0);
      ASSERT_EQ(fdt_property_u32(t.data(), "v", i), 0);
      ASSERT_EQ(fdt_end_node(t.data()), 0);
    }
    ASSERT_EQ(fdt_end_node(t.data()), 0);
    ASSERT_EQ(fdt_finish(t.data()), 0);
    memcpy(guest.ptr(::Virt_board::Qemu_fdt_addr), t.data(), fdt_totalsize(t.data()));
    uint64_t const at = Platform_arm_virt::copy_device_tree(::Virt_board::Qemu_fdt_addr);
    ASSERT_NE(at, 0u);
    Internal_module_list list;
    board.take_tree(at, list);
    ASSERT_TRUE(board.dt.have_fdt());
    Byte_span const l = board.dt.list_room();
    ASSERT_NE(l.size(), 0u);
    EXPECT_GE(l.addr(), ::Virt_board::Ram_base);
    EXPECT_LE(l.addr() + l.size(), at);
    EXPECT_GT(l.addr() + l.size() + 8, at);
    if (scan)
      board.setup_memory_map();
    board.post_memory_setup();
    std::vector<Region> const lists = recorded(".dt_list");
    ASSERT_EQ(lists.size(), 1u) << "memory scan " << scan;
    EXPECT_EQ(lists[0].begin(), l.addr());
    EXPECT_EQ(lists[0].size(), l.size());
    EXPECT_EQ(lists[0].type(), Region::Boot);
    void const *const copy = guest.ptr(at);
    for (char const *path : {"/n0", "/n699", "/memory", "/n700"})
      EXPECT_EQ(board.dt.node_by_path(path).offset(), fdt_path_offset(copy, path)) << path;
    Dt::Node const last = board.dt.node_by_path("/n699");
    EXPECT_EQ(board.dt.parent(last).offset(), 0);
  }
}

// The loader's own tables learn every RAM region, from the tree or from
// "-mem=" options (RAM above 256 GiB is placed into like any other).
TEST_F(Virt_board, ram_is_mapped_whichever_way_it_was_found)
{
  using Map = Host_state::Ram_map;
  struct Case { bool scan; std::vector<Region> options; std::vector<Map> want; };
  Case const cases[] = {
    {true, {}, {{0x40000000, 0x4fffffff}}},
    {false, {Region(0x40000000, 0x7fffffff, ".ram", Region::Ram),
             Region(0x4000000000, 0x413fffffff, ".ram", Region::Ram)},
     {{0x40000000, 0x7fffffff}, {0x4000000000, 0x413fffffff}}},
  };
  for (Case const &c : cases) {
    init_regions_list();
    init_ram_list(Region_list::No_limit);
    Host_state::ram_maps.clear();
    Internal_module_list list;
    boot_tree("virt_board.dtb", list);
    if (c.scan)
      board.setup_memory_map();
    for (Region const &r : c.options)
      ram.add(r);
    board.post_memory_setup();
    EXPECT_EQ(Host_state::ram_maps, c.want) << "memory scan " << c.scan;
  }
}

// RAM the tables cannot map (past the processor's physical addresses, or
// in a 512 GiB range no table is left for) leaves the RAM list with a line
// that names it: a region cut at the tables' end keeps its mapped part, one
// wholly past it goes.
TEST_F(Virt_board, ram_the_tables_cannot_map_is_dropped)
{
  Internal_module_list list;
  boot_tree("virt_board.dtb", list);
  ram.add(Region(0x40000000, 0x7fffffff, ".ram", Region::Ram));
  ram.add(Region(0x8000000000, 0x80ffffffff, ".ram", Region::Ram));
  ram.add(Region(0x10000000000, 0x1003fffffff, ".ram", Region::Ram));
  ram.add(Region(0x18000000000, 0x1803fffffff, ".ram", Region::Ram));
  Host_state::ram_map_end = 0x8080000000;
  cap.clear();
  board.post_memory_setup();
  EXPECT_EQ(cap.text(),
            "  WARNING: RAM 0000008080000000 - 00000080ffffffff lies beyond the loader's "
            "translation tables, not used\n"
            "  WARNING: RAM 0000010000000000 - 000001003fffffff lies beyond the loader's "
            "translation tables, not used\n"
            "  WARNING: RAM 0000018000000000 - 000001803fffffff lies beyond the loader's "
            "translation tables, not used\n");
  std::vector<std::pair<uint64_t, uint64_t>> left;
  for (Region const &r : ram)
    left.push_back({r.begin(), r.end()});
  EXPECT_EQ(left, (std::vector<std::pair<uint64_t, uint64_t>>{
                    {0x40000000, 0x7fffffff}, {0x8000000000, 0x807fffffff}}));
}

TEST_F(Virt_board, memory_map_needs_a_tree)
{
  EXPECT_TRUE(ends_in_reboot([&] { board.setup_memory_map(); }));
  EXPECT_NE(cap.text().find("This platform needs a device tree, please provide one.\n"),
            std::string::npos);
}

TEST_F(Virt_board, smmu_check)
{
  struct Case { char const *tree; char const *feature; bool fails; };
  Case const cases[] = {
    {"virt_board.dtb", "arm,smmu-v3", false},
    {"virt_smc_spin.dtb", "arm,smmu-v3", true},
    {"virt_smc_spin.dtb", "arm,smmu-v3x", false},
    {"virt_smc_spin.dtb", "arm:hyp", false},
    {"virt_board.dtb", "arm:hyp", false},
  };
  for (Case const &c : cases) {
    Internal_module_list list;
    boot_tree(c.tree, list);
    Heap_page page;
    Kip_layout layout;
    layout.strings = {"arm,smmu-v3 is no feature as version", c.feature};
    write_kip(page.bytes(), layout);
    cap.clear();
    bool const failed = ends_in_reboot([&] { board.check_kernel_config(page.kip()); });
    EXPECT_EQ(failed, c.fails) << c.tree << " " << c.feature;
    EXPECT_EQ(cap.text().find("Error: Microkernel uses SMMU-v3 but QEMU missing "
                              "'-M virt,iommu=smmuv3'\n") != std::string::npos, c.fails);
  }
}

using Event = Host_state::Event;
Event const system_reset_by(Arch::Conduit c) { return Event::psci(c, 0x84000009); }

// The restart takes the conduit "/psci" names; a tree without one leaves it
// to the exception level (EL1 under QEMU's default machine: hvc).
TEST_F(Virt_board, release_address_and_restart_conduit)
{
  struct Case { char const *tree; uint64_t spin; Arch::Conduit conduit; };
  Case const cases[] = {
    {"virt_board.dtb", 0, Arch::Conduit::Hvc},
    {"virt_smc_spin.dtb", 0x8000fff8, Arch::Conduit::Smc},
    {"virt_no_psci.dtb", 0, Arch::Conduit::Hvc},
  };
  for (Case const &c : cases) {
    Internal_module_list list;
    boot_tree(c.tree, list);
    uint8_t kopt[192];
    memset(kopt, 0xee, sizeof(kopt));
    board.setup_kernel_options(reinterpret_cast<zo_kernel_options_t *>(kopt));
    EXPECT_EQ(Bytes::le64(kopt + zo_kernel_options_t::Cpu_spin_addr_off), c.spin) << c.tree;

    Host_state::events.clear();
    board.reboot();
    EXPECT_EQ(Host_state::events, std::vector<Event>{system_reset_by(c.conduit)}) << c.tree;
  }
}

// The tree is read when it is taken in, not by the restart: a tree changed
// or destroyed later does not change the conduit.
TEST_F(Virt_board, restart_does_not_read_the_tree_again)
{
  Internal_module_list list;
  boot_tree("virt_smc_spin.dtb", list);
  memset(const_cast<void *>(board.dt.fdt()), 0, board.dt.size());
  Host_state::events.clear();
  board.reboot();
  EXPECT_EQ(Host_state::events, std::vector<Event>{system_reset_by(Arch::Conduit::Smc)});
}

// Before the tree is read the exception level and the levels the processor
// has decide: only from EL1 with EL3 and without EL2 is the secure monitor
// the firmware.
TEST_F(Virt_board, restart_without_a_tree_takes_the_conduit_of_the_exception_level)
{
  struct Case { unsigned el; uint64_t pfr0; Arch::Conduit conduit; };
  Case const cases[] = {
    {1, 0x0011, Arch::Conduit::Hvc},    // neither EL2 nor EL3: emulated firmware
    {1, 0x1011, Arch::Conduit::Smc},    // EL3 only
    {1, 0x1111, Arch::Conduit::Hvc},    // a hypervisor below the firmware
    {1, 0x0111, Arch::Conduit::Hvc},
    {2, 0x1111, Arch::Conduit::Smc},
    {2, 0x0111, Arch::Conduit::Smc},
  };
  for (Case const &c : cases) {
    Host_state::current_el = c.el << 2;
    Host_state::id_regs[static_cast<unsigned>(Arch::Id_reg::ID_AA64PFR0_EL1)] = c.pfr0;
    Host_state::events.clear();
    board.reboot();
    EXPECT_EQ(Host_state::events, std::vector<Event>{system_reset_by(c.conduit)})
        << "EL" << c.el << " pfr0 " << std::hex << c.pfr0;
  }
}

} // namespace
