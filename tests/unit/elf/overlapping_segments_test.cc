// Program headers whose segments overlap each other: the second would be
// copied over the first. The reservation refuses such an image before
// anything is copied.
#include "elf/load_binary.h"
#include "memory/memory_lists.h"
#include "support/elf_builder.h"
#include "support/module_env.h"

#include <string>
#include <vector>

namespace {

// Runs reserve_binary on images with two colliding load segments and compares the report. The
// first segment is recorded as a region, and adding the second then fails against it, before
// load_binary is ever called. The modules are built straight over a byte vector, without a boot
// image.
struct Overlapping_segments : Module_env {};

TEST_F(Overlapping_segments, AreARegionOverlap)
{
  constexpr uint64_t At = Guest_ram::Board_base + 0x200000;
  struct Case { char const *what; uint64_t second, second_mem; char const *report; };
  // The first segment covers 0x40200000 to 0x40200fff. The second case shares just that last byte
  // with it, and the third encloses it on both sides.
  Case const cases[] = {
    {"same start", At, 0x100,
     "  New region for list regions:\t    [ 40200000,  402000ff] {      100} Kern   kernel\n"},
    {"second starts inside the first", At + 0xfff, 0x10,
     "  New region for list regions:\t    [ 40200fff,  4020100e] {       10} Kern   kernel\n"},
    {"second covers the first", At - 0x1000, 0x3000,
     "  New region for list regions:\t    [ 401ff000,  40201fff] {     3000} Kern   kernel\n"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left its first segment in the list, where it would collide with this
    // one's.
    init_regions_list();
    cap.clear();
    Elf_builder e;
    // Only 0x10 bytes come from the file, so the second case overlaps nothing but cleared memory.
    // The size in memory is what counts.
    e.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, At, pattern_bytes(0x10), 0x1000);
    e.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::W, c.second, pattern_bytes(0x10),
              c.second_mem);
    std::vector<uint8_t> const file = e.build();
    // The module refers to the vector's storage by address, so file has to outlive mod.
    uint64_t const s = reinterpret_cast<uint64_t>(file.data());
    Module const mod{s, s + file.size(), "kernel", {}};

    uint64_t offset = 0;
    EXPECT_TRUE(ends_in_reboot([&] { reserve_binary(mod, Region::Kern, offset, 0, 0x200000); }));
    std::string const t = cap.text();
    EXPECT_NE(t.find(std::string(c.report) + "  overlaps with:         \t"
                     "    [ 40200000,  40200fff] {     1000} Kern   kernel\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("region overlap\n" + reboot_prompt()), std::string::npos);
  }
}

} // namespace
