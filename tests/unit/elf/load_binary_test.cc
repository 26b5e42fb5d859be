// Reserving and loading the kernel, Zeltor and the root task: relocation
// decisions, recorded regions, copies and zero fill, failure reports.
#include "ARCH-host/machine/host_state.h"
#include "lib/raw_bytes.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "elf/load_binary.h"
#include "memory/memory_lists.h"
#include "support/boot_image_builder.h"
#include "support/elf_builder.h"
#include "support/module_env.h"

#include <string.h>

namespace {

using Boot_image::Attr;

// Places boot modules in simulated guest memory and takes them through reserving and loading,
// checking regions, copied bytes, console text and failure reports. A test describes its modules
// in b, place lays them out and marks their payloads as used, reserve_binary records where the
// image will go and yields its relocation offset, and load_binary copies the image there and
// returns the entry. The order matters, since loading looks up the regions that reserving
// recorded. The region list, the console capture and the host state are shared, so loops that
// place new images reset what they use.
struct Loading : Module_env
{
  Boot_image_builder b;
  Boot_modules_image_mode mods;

  // Places the images as modules 0.. and records their payloads as used,
  // as startup does before reserving.
  void place()
  {
    b.place(Load_addr, Info_addr, Area_addr);
    mods.reserve();
  }
  Module mod(unsigned i) const { return mods.module(i); }

  // Finds the region covering an address, both ends included, and passes over module payloads,
  // which may lie there as well. Names are compared by pointer, so only regions carrying
  // module_region_name itself are skipped. Returns null when nothing else covers the address.
  Region const *region_at(uint64_t a) const
  {
    for (Region const *r = regions.begin(); r < regions.end(); ++r)
      if (r->begin() <= a && a <= r->end() && r->name() != module_region_name)
        return r;
    return nullptr;
  }
};

// 0x40800000, the address that shows up in the messages expected further down.
constexpr uint64_t Kernel_at = Guest_ram::Board_base + 0x800000;

TEST_F(Loading, FixedAddressKernelLoadsInPlace)
{
  Elf_builder k;
  k.entry = Kernel_at + 0x40;
  // Sizes that leave tail words and bytes after the eight-word steps.
  std::vector<uint8_t> const text = pattern_bytes(0x8b);
  k.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, Kernel_at, text)
   .segment(Elf_segment::Load, Elf_segment::R | Elf_segment::W, Kernel_at + 0x10000,
            pattern_bytes(0x20, 9), 0x1000)
   .segment(Elf_segment::Load, Elf_segment::R | Elf_segment::W, Kernel_at + 0x20000, {}, 0x800)
   .segment(Elf_segment::Note, Elf_segment::R, Kernel_at + 0x30000, pattern_bytes(8))
   .segment(Elf_segment::Load, Elf_segment::R, Kernel_at + 0x40000, {}, 0);
  b.module(Mod_kind::Kernel, "kernel", k.build());
  place();
  // A fill that is neither zero nor expected data, so bytes the loader left alone can be told from
  // bytes it cleared.
  memset(guest.ptr(Kernel_at), 0xee, 0x50000);

  // Starts nonzero to show that reserving writes the offset even when the image stays in place.
  uint64_t offset = 7;
  reserve_binary(mod(0), Region::Kern, offset, 0, 0x200000);
  EXPECT_EQ(offset, 0u);
  EXPECT_NE(cap.text().find("  Scanning kernel\n"), std::string::npos);

  // Sizes are those in memory: the second segment has 0x20 bytes in the file but takes up 0x1000.
  uint64_t const starts[] = {Kernel_at, Kernel_at + 0x10000, Kernel_at + 0x20000};
  uint64_t const sizes[] = {0x8b, 0x1000, 0x800};
  for (unsigned i = 0; i < 3; ++i) {
    Region const *r = region_at(starts[i]);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->begin(), starts[i]);
    EXPECT_EQ(r->size(), sizes[i]);
    EXPECT_EQ(r->type(), Region::Kern);
    EXPECT_FALSE(r->md_flag());
    EXPECT_EQ(r->sub_type(), 0u);
  }
  EXPECT_EQ(region_at(Kernel_at + 0x30000), nullptr);  // notes are not recorded
  EXPECT_EQ(region_at(Kernel_at + 0x40000), nullptr);  // nor empty segments

  cap.clear();
  // Kept for the last check, which needs the payload's start and end after loading.
  Module const m = mod(0);
  EXPECT_EQ(load_binary(m, "[KERNEL]", 0), Kernel_at + 0x40);
  EXPECT_EQ(cap.text(), "  Loading kernel\n");
  EXPECT_EQ(memcmp(guest.ptr(Kernel_at), text.data(), text.size()), 0);
  EXPECT_EQ(*guest.ptr(Kernel_at + 0x8b), 0xee);  // nothing past the segment
  // The expected second segment: 0x20 bytes from the file, then zeros up to its memory size of
  // 0x1000.
  std::vector<uint8_t> data(0x1000, 0);
  std::vector<uint8_t> const init = pattern_bytes(0x20, 9);
  std::copy(init.begin(), init.end(), data.begin());
  EXPECT_EQ(memcmp(guest.ptr(Kernel_at + 0x10000), data.data(), data.size()), 0);
  std::vector<uint8_t> const zero(0x800, 0);
  EXPECT_EQ(memcmp(guest.ptr(Kernel_at + 0x20000), zero.data(), zero.size()), 0);
  EXPECT_EQ(*guest.ptr(Kernel_at + 0x30000), 0xee);

  // Only the code segment is made visible to instruction fetch.
  ASSERT_EQ(Host_state::icache_syncs.size(), 1u);
  EXPECT_EQ(Host_state::icache_syncs[0].addr, Kernel_at);
  EXPECT_EQ(Host_state::icache_syncs[0].size, 0x8bu);
  EXPECT_STREQ(region_at(Kernel_at)->name(), "kernel");
  // The module file's own range is given back.
  EXPECT_EQ(regions.find_overlap(Region(m.start, m.end - 1)), nullptr);
}

TEST_F(Loading, UnalignedDestinationIsCopiedWhole)
{
  Elf_builder k;
  k.entry = Kernel_at + 3;
  std::vector<uint8_t> const text = pattern_bytes(0x123);
  // The destination is 3 bytes past a word boundary and the length is odd, so neither end falls on
  // a word.
  k.segment(Elf_segment::Load, Elf_segment::R, Kernel_at + 3, text);
  b.module(Mod_kind::Kernel, "kernel", k.build());
  place();
  // Left unset on purpose: reserve_binary must write it before load_binary reads it.
  uint64_t offset;
  reserve_binary(mod(0), Region::Kern, offset, 0, 0x200000);
  load_binary(mod(0), "[KERNEL]", offset);
  EXPECT_EQ(memcmp(guest.ptr(Kernel_at + 3), text.data(), text.size()), 0);
}

// A position-independent image linked at link with segment alignment align.
std::vector<uint8_t> pie(uint64_t link, uint64_t align, uint64_t entry_off = 0x10)
{
  Elf_builder e;
  e.file_type = 3;
  e.entry = link + entry_off;
  // The Dynamic header describes the same addresses as the start of the second segment and is what
  // makes the image movable. In memory the image reaches from link to link + 0x5000.
  e.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, link, pattern_bytes(0x100), 0, align)
   .segment(Elf_segment::Load, Elf_segment::R | Elf_segment::W, link + 0x3000, pattern_bytes(0x10), 0x2000, align)
   .segment(Elf_segment::Dynamic, Elf_segment::R | Elf_segment::W, link + 0x3000, pattern_bytes(0x10));
  return e.build();
}

TEST_F(Loading, PositionIndependentImageOutsideRamMoves)
{
  struct Case { char const *what; uint64_t link; char sign; };
  // RAM is 0x40000000 to 0x43ffffff, so neither link address can be used as it is.
  Case const cases[] = {
    {"below RAM", 0x100000, '+'},
    {"above RAM", 0x80000000, '-'},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    init_regions_list();
    cap.clear();
    Host_state::reset();
    // Drops the previous case's module; otherwise the new one would not be module 0.
    b = Boot_image_builder();
    b.module(Mod_kind::Roottask, "roottask", pie(c.link, 0x10000));
    place();
    // Takes the first 64 KiB of RAM, which pushes the image to the next boundary, 0x40010000.
    regions.add(Region(Load_addr, Load_addr + 0xffff, ".bootstrap", Region::Boot));

    uint64_t offset = 0;
    reserve_binary(mod(0), Region::Root, offset, 0, 0);
    // The lowest free 64 KiB boundary in RAM.
    uint64_t const at = Load_addr + 0x10000;
    // The offset is a difference modulo 2^64: 0x3ff10000 for the image linked at 0x100000, and
    // minus 0x3fff0000 for the one at 0x80000000.
    EXPECT_EQ(offset, at - c.link);
    Region const *r = region_at(at);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type(), Region::Root);
    // A moved image's region carries a sub type and the flag, unlike the fixed kernel's regions,
    // which have 0 and no flag.
    EXPECT_EQ(r->sub_type(), 7u);
    EXPECT_TRUE(r->md_flag());
    EXPECT_STREQ(r->name(), "roottask");

    cap.clear();
    EXPECT_EQ(load_binary(mod(0), "[ROOTTASK]", offset), at + 0x10);
    char line[64];
    // Negating the wrapped offset gives back the distance that the message prints after a minus
    // sign.
    uint64_t const mag = c.sign == '+' ? offset : 0 - offset;
    snprintf(line, sizeof line, "  Loading roottask (offset %c0x%lx)\n", c.sign, mag);
    EXPECT_EQ(cap.text(), line);
    EXPECT_EQ(memcmp(guest.ptr(at), pattern_bytes(0x100).data(), 0x100), 0);
  }
}

TEST_F(Loading, MinimumAlignmentRaisesSmallAlignmentToTwoMegabytes)
{
  // The image is linked at 0x1000; the base it is measured from is that
  // address rounded down to the alignment used.
  struct Case { Region::Type type; uint64_t min_align; uint64_t offset; };
  // With a 2 MiB minimum, the base 0x1000 rounds down to 0 and the image goes to 0x40200000, which
  // is also the offset. With no minimum, its own 4 KiB alignment keeps the base at 0x1000, and the
  // first free page, 0x40001000, gives 0x40000000.
  Case const cases[] = {
    {Region::Kern, 0x200000, Load_addr + 0x200000 - 0},
    {Region::Zeltor, 0, Load_addr + 0x1000 - 0x1000},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.type);
    init_regions_list();
    b = Boot_image_builder();
    b.module(Mod_kind::Kernel, "img", pie(0x1000, 0x1000));
    place();
    // Only the first page is taken, so the alignment alone decides how far up the image lands.
    regions.add(Region(Load_addr, Load_addr + 0xfff, ".bootstrap", Region::Boot));
    uint64_t offset = 0;
    reserve_binary(mod(0), c.type, offset, 0, c.min_align);
    EXPECT_EQ(offset, c.offset);
  }
}

TEST_F(Loading, RelocAttributeMovesOnlyDynamicImagesWithANonEmptyValue)
{
  uint64_t const link = Load_addr + 0x1000000;  // free RAM: no need to move
  struct Case { char const *what; bool dynamic; std::vector<Attr> attrs; bool moves; };
  // The first reloc attribute decides: an empty one is not overridden by a later "1". An image
  // without a Dynamic segment stays put whatever the value.
  Case const cases[] = {
    {"no attribute", true, {}, false},
    {"reloc 1", true, {{"nodes", "0"}, {"reloc", "1"}}, true},
    {"reloc empty", true, {{"reloc", ""}, {"reloc", "1"}}, false},
    {"fixed image", false, {{"reloc", "yes"}}, false},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    init_regions_list();
    b = Boot_image_builder();
    std::vector<uint8_t> img = pie(link, 0x1000);
    // Turns the third header, the Dynamic one, into a Note in the built bytes, which leaves an
    // otherwise identical image that cannot move.
    if (!c.dynamic)
      Bytes::put_le32(&img[Elf_builder::phdr(2)], Elf_segment::Note);
    b.module(Mod_kind::Zeltor, "zeltor", img, "", c.attrs);
    place();
    uint64_t offset = 0;
    reserve_binary(mod(0), Region::Zeltor, offset, 0, 0);
    // The link address is free, so staying there means an offset of exactly 0.
    EXPECT_EQ(offset != 0, c.moves);
  }
}

TEST_F(Loading, FixedImageOnTheLoaderIsARegionOverlap)
{
  Elf_builder k;
  k.segment(Elf_segment::Load, Elf_segment::R, Load_addr + 0x1000, pattern_bytes(0x10));
  b.module(Mod_kind::Kernel, "kernel", k.build());
  place();
  // Covers 0x40000000 to 0x4000ffff, so the image's 16 bytes at 0x40001000 fall inside it.
  regions.add(Region(Load_addr, Load_addr + 0xffff, ".bootstrap", Region::Boot));
  uint64_t offset;
  EXPECT_TRUE(ends_in_reboot([&] { reserve_binary(mod(0), Region::Kern, offset, 0, 0x200000); }));
  std::string const t = cap.text();
  // The report prints inclusive ends, so 0x10 bytes from 40001000 end at 4000100f, and it shows
  // the older region's name without its leading dot.
  EXPECT_NE(t.find("  New region for list regions:\t    [ 40001000,  4000100f] {       10} Kern   kernel\n"
                   "  overlaps with:         \t    [ 40000000,  4000ffff] {    10000} Boot   bootstrap\n"),
            std::string::npos);
  EXPECT_NE(t.find("Regions of list 'regions'"), std::string::npos);
  EXPECT_NE(t.find("region overlap\n" + reboot_prompt()), std::string::npos);
}

TEST_F(Loading, DamagedImagesEndInTheirPhaseMessages)
{
  std::vector<uint8_t> not_elf = pattern_bytes(64);
  Elf_builder k;
  k.segment(Elf_segment::Load, Elf_segment::R, Kernel_at, pattern_bytes(0x10));
  std::vector<uint8_t> past_end = k.build();
  // Both sizes grow together, so the file size does not exceed the memory size and only the reach
  // past the module's end is wrong.
  Bytes::put_le64(&past_end[Elf_builder::phdr(0) + 32], 0x10000);
  Bytes::put_le64(&past_end[Elf_builder::phdr(0) + 40], 0x10000);
  b.module(Mod_kind::Kernel, "junk", not_elf).module(Mod_kind::Plain, "past", past_end);
  place();

  // Declared ahead of the table because its lambdas hold a reference to it.
  uint64_t offset;
  struct Case { char const *what; std::function<void()> run; std::string text; };
  Case const cases[] = {
    {"gather", [&] { reserve_binary(mod(0), Region::Kern, offset, 0, 0); },
     "  Scanning junk\n\nCould not gather load section infos (no ELF executable)\n"},
    {"gather, segment past the module", [&] { reserve_binary(mod(1), Region::Kern, offset, 0, 0); },
     "  Scanning past\n\nCould not gather load section infos (segment outside the image)\n"},
    {"load", [&] { load_binary(mod(0), "[KERNEL]", 0); },
     "  Loading junk\nCan't load module (no ELF executable)\n\n"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    cap.clear();
    EXPECT_TRUE(ends_in_reboot(c.run));
    // An exact match: the same parse error is worded differently while gathering and while
    // loading.
    EXPECT_EQ(cap.text(), c.text + reboot_prompt());
  }
}

TEST_F(Loading, LoadTimeChecks)
{
  Elf_builder out;
  // Below the start of RAM at 0x40000000. Neither module is reserved in this test, so the checks
  // that answer are those of load_binary itself.
  out.segment(Elf_segment::Load, Elf_segment::R, 0x10000000, pattern_bytes(0x10));
  Elf_builder unrecorded;
  unrecorded.segment(Elf_segment::Load, Elf_segment::R, Kernel_at, pattern_bytes(0x10));
  b.module(Mod_kind::Kernel, "out", out.build()).module(Mod_kind::Plain, "unrecorded", unrecorded.build());
  place();

  EXPECT_TRUE(ends_in_reboot([&] { load_binary(mod(0), "[KERNEL]", 0); }));
  // The binary's printed end is exclusive, 10000010 for 16 bytes at 10000000, while the RAM line
  // shows an inclusive end.
  EXPECT_EQ(cap.text(), "  Loading out\n"
                        "To be loaded binary region is out of memory region.\n"
                        " Binary region: 10000000 - 10000010\n"
                        "  RAM: 0000000040000000 - 0000000043ffffff: 65536kB\n"
                        "Binary outside memory\n" + reboot_prompt());

  cap.clear();
  // This address is in RAM, but no region was recorded for it, so the lookup before copying fails.
  EXPECT_TRUE(ends_in_reboot([&] { load_binary(mod(1), "[KERNEL]", 0); }));
  std::string const t = cap.text();
  // Position 0 means that the report must begin with this text.
  EXPECT_EQ(t.find("  Loading unrecorded\ncould not find 40800000\nRegions of list 'regions'"), 0u);
  EXPECT_NE(t.find("Oops: region for module not found\n\n" + reboot_prompt()), std::string::npos);
}

// The entry handed over must lie in what was copied of a segment for the
// image, after relocation as well: the cleared tail past the file's bytes
// holds only zeros. Each case's image lies at its own place.
TEST_F(Loading, EntryOutsideTheLoadedSegmentsEndsTheBoot)
{
  struct Case { char const *what; uint64_t entry; bool loaded; };
  // The first segment has 0x100 file bytes in 0x200 of memory, so 0xff is its last good entry and
  // 0x100 is already refused. An entry of ~0 wraps to one byte below the image's base.
  Case const cases[] = {
    {"first byte", 0, true},
    {"last byte copied", 0xff, true},
    {"first byte of the cleared tail", 0x100, false},
    {"last byte of the cleared tail", 0x1ff, false},
    {"second segment", 0x10008, true},
    {"cleared tail of the second segment", 0x10018, false},
    {"segment without file bytes", 0x20008, false},
    {"below the first segment", ~0ull, false},
    {"one past the first segment", 0x200, false},
    {"between the segments", 0x8000, false},
  };
  // Images lie 1 MiB apart and each spans about 0x20010 bytes, so all can be reserved together
  // without overlapping.
  auto at = [](unsigned i) { return Kernel_at + 0x100000 * i; };
  unsigned i = 0;
  for (Case const &c : cases) {
    Elf_builder k;
    k.entry = at(i++) + c.entry;
    // Subtracting the case's entry gives back the image's base, since i has already moved on; the
    // wrapped ~0 case comes out right as well.
    k.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, k.entry - c.entry,
              pattern_bytes(0x100), 0x200)
     .segment(Elf_segment::Load, Elf_segment::R, k.entry - c.entry + 0x10000, pattern_bytes(0x10),
              0x20)
     .segment(Elf_segment::Load, Elf_segment::R, k.entry - c.entry + 0x20000, {}, 0x10);
    b.module(Mod_kind::Plain, c.what, k.build());
  }
  // A relocated image whose physical addresses differ from its virtual
  // ones: its entry (a virtual address) moves with it, off its segment.
  Elf_builder r;
  r.file_type = 3;
  r.entry = 0x10;
  // Its bytes go to 0x100000 plus the offset, but the entry becomes 0x10 plus the offset, far
  // below them.
  r.segment(Elf_segment{Elf_segment::Load, Elf_segment::R | Elf_segment::X, 0x100000, 0,
                        pattern_bytes(0x100)})
   .segment(Elf_segment::Dynamic, Elf_segment::R, 0x100000, pattern_bytes(0x10));
  b.module(Mod_kind::Roottask, "split", r.build());
  place();

  for (i = 0; i < std::size(cases); ++i) {
    Case const &c = cases[i];
    SCOPED_TRACE(c.what);
    uint64_t offset;
    reserve_binary(mod(i), Region::Kern, offset, 0, 0x200000);
    cap.clear();
    uint64_t entry = 0;
    // The entry is assigned only if load_binary returns; a refusal ends in the reboot path and
    // leaves it 0.
    bool const returned = !ends_in_reboot([&] { entry = load_binary(mod(i), "[KERNEL]", 0); });
    EXPECT_EQ(returned, c.loaded);
    if (c.loaded) {
      EXPECT_EQ(entry, at(i) + c.entry);
    } else {
      char want[96];
      snprintf(want, sizeof want, "Entry %lx of %s lies in none of its loaded segments\n",
               static_cast<unsigned long>(at(i) + c.entry), c.what);
      // The progress line shows the module's name only up to its first space, while the failure
      // message shows it whole.
      EXPECT_EQ(cap.text(), "  Loading " + std::string(c.what).substr(0, std::string(c.what).find(' '))
                            + "\n" + want + reboot_prompt());
    }
  }

  // The split image was added after the table's modules, so its index equals the number of cases.
  unsigned const split = std::size(cases);
  uint64_t offset;
  reserve_binary(mod(split), Region::Root, offset, 0, 0);
  // If the image had stayed in place, the check after relocation would not be exercised.
  ASSERT_NE(offset, 0u);
  cap.clear();
  EXPECT_TRUE(ends_in_reboot([&] { load_binary(mod(split), "[ROOTTASK]", offset); }));
  EXPECT_NE(cap.text().find("Entry " + [&] { char b[32]; snprintf(b, sizeof b, "%lx", 0x10 + offset);
                                             return std::string(b); }()
                            + " of split lies in none of its loaded segments\n"),
            std::string::npos);
}

TEST_F(Loading, FindUsedConflictSkipsModulePayloads)
{
  regions.add(Region(0x41000000, 0x41000fff, module_region_name, Region::Boot));
  regions.add(Region(0x41001000, 0x41001fff, ".bootstrap", Region::Boot));
  // Only a payload overlaps this range, and that does not count as a conflict.
  EXPECT_EQ(find_used_conflict(Region(0x41000000, 0x41000fff)), nullptr);
  // Touches both regions; the payload comes first in memory, yet the region behind it must be the
  // one returned.
  Region const *r = find_used_conflict(Region(0x41000800, 0x41001800));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name(), ".bootstrap");
}

} // namespace
