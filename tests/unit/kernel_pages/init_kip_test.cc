// Finding the kernel's pages and what init_kip writes into the info page.
#include "kernel_pages/init_kip.h"
#include "kernel_pages/kernel_options.h"
#include "lib/raw_bytes.h"
#include "boot_modules/mbi.h"
#include "memory/memory_lists.h"
#include "support/elf_builder.h"
#include "ARCH-host/machine/guest_ram.h"
#include "support/kip_page.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

constexpr uint64_t Elf_addr = 0x40800000;  // where the kernel's file lies

struct Kip_setup : ::testing::Test
{
  Guest_ram guest{16ull << 20};
  Test_platform platform;
  // Takes the address of platform, so it has to be declared after it: members are built in this
  // order and destroyed in reverse.
  Platform_scope scope{&platform};
  Console_capture cap;

  Kip_setup()
  {
    // The region lists outlive a single test, so entries left by an earlier one must go before the
    // test adds its own.
    init_regions_list();
    init_ram_list(Region_list::No_limit);
  }

  // A kernel file whose only interesting headers are the page marks.
  Module kernel(std::vector<Elf_segment> marks)
  {
    Elf_builder b;
    b.segment(Elf_segment::Load, Elf_segment::R, 0x40200000, pattern_bytes(64));
    for (Elf_segment const &s : marks)
      b.segment(s);
    std::vector<uint8_t> const file = b.build();
    // The file lies in guest memory apart from the addresses its segments name. Tests put the info
    // and options pages at those addresses themselves; nothing here loads the segments. A later
    // call overwrites the earlier file.
    memcpy(guest.ptr(Elf_addr), file.data(), file.size());
    return Module{Elf_addr, Elf_addr + file.size(), "tolvex", {}};
  }

  // A header without file bytes: it tells the loader where a page lies and how large the marked
  // range is, through mem_size. Physical and virtual address are equal, so a test does not depend
  // on which one is read.
  static Elf_segment mark(uint32_t type, uint64_t addr, uint64_t size)
  {
    Elf_segment s;
    s.type = type;
    s.flags = Elf_segment::R;
    s.paddr = s.vaddr = addr;
    s.mem_size = size;
    return s;
  }

  zo_kernel_info_t *page(uint64_t addr) { return reinterpret_cast<zo_kernel_info_t *>(addr); }

  // The loaded kernel as reserve_binary records it.
  void loaded_at(uint64_t begin, uint64_t end)
  {
    // end is the last byte, not one past it: two pages at 0x40300000 end at 0x40301fff. The
    // lookups accept pages inside such a Kern region, so a test that expects a hit has to record
    // one.
    regions.add(Region(begin, end, "tolvex", Region::Kern));
  }
};

TEST_F(Kip_setup, SegmentPagesAreMatchedByNode)
{
  // A page counts if its 760-byte record fits in the segment. Node 1 lies 4096 bytes in and needs
  // 4856 bytes, so a segment of 4855 misses it.
  struct Case { uint64_t segment_size; unsigned node; uint64_t found; };
  Case const cases[] = {
    {8192, 0, 0x40201000}, {8192, 1, 0x40202000}, {8192, 2, 0},
    {6000, 1, 0x40202000},  // 4096 + 760 <= 6000
    {6000, 2, 0},           // the page at 8192 lies beyond the segment
    {4855, 1, 0},           // 4096 + 760 > 4855
    {4856, 1, 0x40202000},
    {100, 0, 0},
  };
  for (unsigned n = 0; n < 3; ++n) {
    Kip_layout l;
    l.node = static_cast<uint8_t>(n);
    write_kip(guest.ptr(0x40201000 + n * 0x1000), l);
  }
  // The region covers the pages of all three nodes, so a miss below comes from the segment's size
  // or the node and not from the region check.
  loaded_at(0x40200000, 0x40203fff);
  for (Case const &c : cases) {
    cap.clear();
    Module const m = kernel({mark(Elf_segment::Kip, 0x40201000, c.segment_size)});
    // With a Kip segment in the file, a failed search returns null and prints nothing, which is
    // why line stays empty for those cases. It does not fall back to scanning for the magic.
    zo_kernel_info_t *kip = find_kip(m, 0, c.node);
    EXPECT_EQ(reinterpret_cast<uint64_t>(kip), c.found) << c.segment_size << " " << c.node;
    char line[100] = "";
    if (c.found)
      snprintf(line, sizeof(line), "  found node %u kernel info page (via ELF) at %p\n", c.node,
               static_cast<void *>(kip));
    EXPECT_EQ(cap.text(), line);
  }
}

TEST_F(Kip_setup, SegmentAddressesMoveWithTheLoadOffset)
{
  // The header names 0x40201000 while the kernel was moved by 0x100000, so the page is written and
  // recorded at 0x40301000 alone. A lookup that ignored the offset would find nothing.
  write_kip(guest.ptr(0x40301000), Kip_layout{});
  loaded_at(0x40300000, 0x40301fff);
  Module const m = kernel({mark(Elf_segment::Kip, 0x40201000, 4096)});
  EXPECT_EQ(reinterpret_cast<uint64_t>(find_kip(m, 0x100000, 0)), 0x40301000u);
}

TEST_F(Kip_setup, WithoutSegmentThePageIsFoundByMagicOnPageBoundaries)
{
  regions.add(Region(0x40000000, 0x400fffff, ".bootstrap", Region::Boot));
  // The region starts in the middle of a page, so the first boundary the scan may test is
  // 0x40201000. It holds no magic, and the scan goes on to 0x40202000.
  loaded_at(0x40200800, 0x40203fff);
  Bytes::put_le32(guest.ptr(0x40000000), zo_kernel_info_t::Magic);  // not a kernel region
  Bytes::put_le32(guest.ptr(0x40200800), zo_kernel_info_t::Magic);  // not on a page boundary
  Kip_layout l;
  l.node = 3;  // the node is not looked at
  write_kip(guest.ptr(0x40202000), l);
  Module const m = kernel({});
  EXPECT_EQ(reinterpret_cast<uint64_t>(find_kip(m, 0, 0)), 0x40202000u);
  EXPECT_EQ(cap.text(), "  found kernel info page at 40202000\n");
}

TEST_F(Kip_setup, NoPageAnywherePanics)
{
  loaded_at(0x40200000, 0x40203fff);
  // This address is on a page boundary and carries the magic, so a scan that took the region's
  // last byte for one past it, or ran one page too far, would find it.
  Bytes::put_le32(guest.ptr(0x40204000), zo_kernel_info_t::Magic);  // just past the region
  Module const m = kernel({});
  // Without a Kip segment a failed search stops the boot, whereas one that has a segment returns
  // null to the caller.
  EXPECT_TRUE(ends_in_reboot([&] { find_kip(m, 0, 0); }));
  EXPECT_EQ(cap.text(),
            "could not find kernel info page, maybe your kernel is too old\n" + reboot_prompt());
}

TEST_F(Kip_setup, OptionsPageFollowsTheInfoPageWithoutSegment)
{
  struct Case { uint64_t kip; uint64_t kopt; };
  // An aligned info page has its options on the next page. The one at 0x40208e00 reaches into the
  // page at 0x40209000 with its 760 bytes, so the options are expected at the boundary after that,
  // 0x4020a000.
  Case const cases[] = {{0x40208000, 0x40209000}, {0x40208e00, 0x4020a000}};
  // Reaches to the end of the second case's options page; a record outside the kernel's region
  // would be refused.
  loaded_at(0x40200000, 0x4020afff);
  Module const m = kernel({});
  for (Case const &c : cases) {
    cap.clear();
    write_kopt(guest.ptr(c.kopt), 0);
    EXPECT_EQ(reinterpret_cast<uint64_t>(find_kernel_options(m, 0, 0, page(c.kip))), c.kopt);
    EXPECT_EQ(cap.text(), "  assuming kernel options directly following the KIP.\n");
  }
}

TEST_F(Kip_setup, OptionsRecordsAreMatchedByNode)
{
  // Records lie 192 bytes apart in one page. Nodes count from 10, so a lookup that took the node
  // for an index would miss: node 11 is the second record, at 0x402050c0.
  for (unsigned n = 0; n < 3; ++n)
    write_kopt(guest.ptr(0x40205000 + 192 * n), 10 + n);
  loaded_at(0x40200000, 0x40205fff);
  Module const m = kernel({mark(Elf_segment::Kopt, 0x40205000, 2 * 192)});
  auto *k = find_kernel_options(m, 0, 11, page(0x40201000));
  EXPECT_EQ(reinterpret_cast<uint64_t>(k), 0x40205000u + 192);
  EXPECT_EQ(cap.text(), "  found node 11 kernel options (via ELF) at 0x402050c0\n");

  cap.clear();  // the third record lies beyond the segment
  EXPECT_TRUE(ends_in_reboot([&] { find_kernel_options(m, 0, 12, page(0x40201000)); }));
  EXPECT_EQ(cap.text(), "Cannot find node in kernel options page\n" + reboot_prompt());
}

struct Init : Kip_setup
{
  // Base classes are built first, so guest is ready when this initializer uses it.
  uint8_t *p = guest.ptr(0x40201000);
  boot_info_t info{0x40200000, 0x40400010, 0x40500020};
  zoutil_zomod_info *mbi = reinterpret_cast<zoutil_zomod_info *>(0x40600000);

  Init() { write_kip(p, Kip_layout{}); }

  // Reads the descriptor area at 0x800 as 64-bit words: an even i gives a descriptor's first word,
  // an odd i its last address.
  uint64_t word(unsigned i) const { return Bytes::le64(p + 0x800 + 8 * i); }
};

TEST_F(Init, DescriptorsFromRamAndKeptUsedRegions)
{
  ram.add(Region(0x40000000, 0x7fffffff, ".ram", Region::Ram));
  ram.add(Region(0x80000100, 0x800fffff, ".ram", Region::Ram));  // partial first KiB
  struct Used { Region r; uint64_t first, last; };
  // The expected first word is the start rounded down to a KiB, plus the type in bits 0 to 3, the
  // sub type in bits 4 to 7 and the flag in bit 8. Root with sub type 7 and the flag gives 0x17e.
  // An Info sub type of 0x1f is cut to 0xf, and Zeltor's 5 is not reported. The last address is
  // rounded up to its block's end. Rows with zeros expect no descriptor.
  Used const used[] = {
    {Region(0x41000000, 0x41000fff, "rt", Region::Root, 7, true), 0x4100017e, 0x41000fff},
    // A last byte on a block's first byte still reports that block; a
    // one-byte region its one block.
    {Region(0x41001000, 0x41001400, "k", Region::Kern), 0x41001002, 0x410017ff},
    {Region(0x41001800, 0x41001800, "one", Region::Root), 0x4100180e, 0x41001bff},
    {Region(0x41002100, 0x41002200, "z", Region::Zeltor, 5, true), 0x41002103, 0x410023ff},
    {Region(0x41003000, 0x41003fff, "i", Region::Info, 0x1f), 0x410030fd, 0x41003fff},
    {Region(0x41004000, 0x41004fff, "a", Region::Arch, 2), 0x4100402f, 0x41004fff},
    {Region(0x41005000, 0x41005fff, ".bootstrap", Region::Boot), 0, 0},
    {Region(0x41006000, 0x41006fff, ".ram", Region::Ram), 0, 0},
    {Region(0x41007000, 0x41007fff, "gap", Region::Gap), 0, 0},
  };
  for (Used const &u : used)
    regions.add(u.r);

  init_kip(page(0x40201000), &info, mbi, ram, regions);

  // RAM comes before the used regions and is rounded the other way: 0x80000100 moves up to
  // 0x80000400, and type 1 makes that 0x80000401.
  std::vector<uint64_t> want = {0x40000001, 0x7fffffff, 0x80000401, 0x800fffff};
  for (Used const &u : used)
    if (u.first) {
      want.push_back(u.first);
      want.push_back(u.last);
    }
  want.push_back(0);  // nothing written after the last one
  std::vector<uint64_t> got;
  for (unsigned i = 0; i < want.size(); ++i)
    got.push_back(word(i));
  EXPECT_EQ(got, want);

  EXPECT_EQ(Bytes::le64(p + zo_kernel_info_t::Zeltor_ip_off), 0x40400010u);
  EXPECT_EQ(Bytes::le64(p + zo_kernel_info_t::Roottask_ip_off), 0x40500020u);
  EXPECT_EQ(Bytes::le64(p + zo_kernel_info_t::Mbi_addr_off), 0x40600000u);
  EXPECT_EQ(cap.text(), "  Zeltor config    node: 0   ip:40400010\n"
                        "  Roottask config  node: 0   ip:40500020\n");
}

TEST_F(Init, PlatformNameIsNulPadded)
{
  // Old bytes in the field make missing padding visible: the name takes 8 of the 16 bytes, and the
  // other 8 must become NUL.
  memset(p + zo_kernel_info_t::Platform_name_off, 'x', 16);
  init_kip(page(0x40201000), &info, mbi, ram, regions);
  EXPECT_EQ(memcmp(p + zo_kernel_info_t::Platform_name_off, "arm_virt\0\0\0\0\0\0\0\0", 16), 0);
}

TEST_F(Init, DescriptorsMayFillThePageExactly)
{
  // Room for two descriptors, at 0xfe0 and 0xff0. The second ends with the page, so no zero pair
  // follows it there, and the next page must stay untouched.
  Bytes::put_le32(p + zo_kernel_info_t::Md_offset_off, 0x1000 - 2 * 16);
  ram.add(Region(0x40000000, 0x40ffffff, ".ram", Region::Ram));
  regions.add(Region(0x41000000, 0x41000fff, "k", Region::Kern));
  init_kip(page(0x40201000), &info, mbi, ram, regions);
  EXPECT_EQ(Bytes::le64(p + 0xff0), 0x41000002u);
  EXPECT_EQ(Bytes::le64(p + 0xff8), 0x41000fffu);
  EXPECT_EQ(*guest.ptr(0x40202000), 0);
}

TEST_F(Init, ChecksComeBeforeAnyWrite)
{
  struct Case { uint32_t version; uint32_t md_offset; std::string message; };
  // The versions differ from the accepted one in the lowest or the highest byte. Offset 759 is one
  // short of the 760-byte record, 0xff0 leaves 16 bytes and so one descriptor, and 0x2000 lies
  // beyond the page, which must count as no room rather than wrap to a huge number.
  Case const cases[] = {
    {0x87004445, 0x800, "cannot load kernels other than Tolvex\n"},
    {0x88004444, 0x800, "cannot load kernels other than Tolvex\n"},
    {0x87004444, 759,
     "Assertion `(unsigned long)md - (unsigned long)zoi >= sizeof(*zoi)' failed.\nAssertion\n"},
    {0x87004444, 0xff0, "Kernel info page: 2 memory descriptors needed, but only 1 fit\n"},
    {0x87004444, 0x2000, "Kernel info page: 2 memory descriptors needed, but only 0 fit\n"},
  };
  ram.add(Region(0x40000000, 0x40ffffff, ".ram", Region::Ram));
  regions.add(Region(0x41000000, 0x41000fff, "k", Region::Kern));
  for (Case const &c : cases) {
    Kip_layout l;
    l.version = c.version;
    l.md_offset = c.md_offset;
    write_kip(p, l);
    std::vector<uint8_t> const before(p, p + 4096);
    cap.clear();
    EXPECT_TRUE(ends_in_reboot([&] { init_kip(page(0x40201000), &info, mbi, ram, regions); }));
    EXPECT_NE(cap.text().find(c.message + reboot_prompt()), std::string::npos) << cap.text();
    // The whole page is compared, so a field written before the failing check would show.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4096), before) << c.message;
  }
}

// The kernel's segment may end inside its info page, with another image's
// segment behind it in the same page: the descriptors and the strings must
// end in the kernel's own memory. Page offsets: the descriptors end at
// 0x400, the strings at 0x600 (or 0x314 where only the descriptors count).
struct Kernel_end : Init
{
  static constexpr uint64_t Kip = 0x40201000;

  // RAM adds one descriptor to those of the regions, so layout needs a count of 2 for the kernel
  // alone and 3 with the root task behind it.
  Kernel_end() { ram.add(Region(0x40000000, 0x40ffffff, ".ram", Region::Ram)); }

  // The kernel up to last; the root task's data from there to the page's
  // end when behind is set.
  void kernel_to(uint64_t last, bool behind)
  {
    regions.add(Region(0x40200000, last, "tolvex", Region::Kern));
    if (behind)
      regions.add(Region(last + 1, Kip + 0xfff, "roottask.elf", Region::Root, 7, true));
  }

  // Descriptors from md_offset for count regions up to 0x400; strings from
  // strings_offset.
  void layout(unsigned descriptors, uint8_t strings_offset, std::vector<std::string> strings)
  {
    Kip_layout l;
    // Counts back from 0x400 so that the last descriptor ends there whatever their number: three
    // start at 0x3d0, two at 0x3e0.
    l.md_offset = 0x400 - 16 * descriptors;
    // In units of 16 bytes: 0x5f puts the strings at 0x5f0.
    l.strings_offset = strings_offset;
    l.strings = strings;
    write_kip(p, l);
  }
};

TEST_F(Kernel_end, DescriptorsAndStringsEndInTheKernelsMemory)
{
  std::string const past = "Kernel info page at 0x40201000: its ";
  struct Case
  {
    char const *what;
    uint64_t last;  // the kernel's last byte
    bool behind;
    uint8_t strings_offset;
    std::string message;  // empty: the page is written
  };
  Case const cases[] = {
    {"descriptors end at the kernel's end", Kip + 0x3ff, true, 0x30, ""},
    {"descriptors one byte past it", Kip + 0x3fe, true, 0x30,
     past + "memory descriptors reach past the kernel's memory, which ends at 0x402013fe; "
            "'roottask.elf' lies behind it"},
    {"strings end at the kernel's end", Kip + 0x5ff, true, 0x5f, ""},
    {"strings one byte past it", Kip + 0x5fe, true, 0x5f,
     past + "feature strings reach past the kernel's memory, which ends at 0x402015fe; "
            "'roottask.elf' lies behind it"},
    {"strings past it, nothing behind", Kip + 0x5fe, false, 0x5f,
     past + "feature strings reach past the kernel's memory, which ends at 0x402015fe; "
            "nothing is loaded behind it"},
    {"strings start past it", Kip + 0x5ef, true, 0x5f,
     past + "feature strings reach past the kernel's memory, which ends at 0x402015ef; "
            "'roottask.elf' lies behind it"},
    {"kernel fills the page", Kip + 0xfff, false, 0x5f, ""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the regions of the preceding case; the RAM entry from the constructor stays.
    init_regions_list();
    cap.clear();
    kernel_to(c.last, c.behind);
    // "Tolvex\0feature\0\0" is 16 bytes: at 0x5f0 the list ends at 0x600.
    layout(2 + c.behind, c.strings_offset, {"Tolvex", "feature"});
    std::vector<uint8_t> const before(p, p + 4096);
    if (c.message.empty()) {
      init_kip(page(Kip), &info, mbi, ram, regions);
      // The word at 0x3f8 is the last address of the final descriptor. That is the root task's
      // region if there is one, otherwise the kernel's, rounded up to the end of its KiB.
      EXPECT_EQ(Bytes::le64(p + 0x3f8), c.behind ? Kip + 0xfff : c.last | 0x3ff);
      continue;
    }
    EXPECT_TRUE(ends_in_reboot([&] { init_kip(page(Kip), &info, mbi, ram, regions); }));
    // The full text is compared: a refused page must not have printed the config lines first.
    EXPECT_EQ(cap.text(), c.message + "\n" + reboot_prompt());
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4096), before);
  }
}

// A placeholder that the kernel's end cuts is not filled: its tail belongs
// to the image behind the kernel. The list then does not end in the
// kernel's memory, and the boot stops.
TEST_F(Kernel_end, PlaceholderCutByTheKernelsEndIsLeftAlone)
{
  kernel_to(Kip + 0x5ff, true);
  // The list starts at 0x5f0 and "Tolvex" with its NUL takes 7 bytes, so the placeholder begins at
  // 0x5f7 and runs past the kernel's last byte at 0x5ff.
  layout(3, 0x5f, {"Tolvex", "utest_opts=zzzzzzzz"});
  std::vector<uint8_t> const before(p, p + 4096);
  fill_feature_placeholders(page(Kip), "abc");
  // Not even the part inside the kernel may change. init_kip then meets the same uncut list and
  // refuses it.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4096), before);
  EXPECT_TRUE(ends_in_reboot([&] { init_kip(page(Kip), &info, mbi, ram, regions); }));
  EXPECT_NE(cap.text().find("its feature strings reach past"), std::string::npos) << cap.text();
}

} // namespace
