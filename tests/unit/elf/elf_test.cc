// The program-header walk: header checks, the flag word, the bounds checks
// on what the image claims, and stopping.
#include "elf/elf.h"
#include "support/elf_builder.h"

#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Walks the program headers of ELF images built in memory and checks what the walk reports:
// handler calls, flag words, stop value, entry, and error text with its offset. scan wraps the
// image as a Module, runs scan_elf with record as the handler and flattens the outcome into one
// Scan. The walk gets no image argument, so it can reach the image only through the context
// pointer; both context types used here start with a Module. That Module holds plain addresses, so
// the image vector must outlive the scan.
struct Seen { uint64_t off, filesz, phys, virt, memsz, align; uint32_t flags; };

// The default stop_at of -1 matches no call count, so the walk runs to its end.
struct Recorder
{
  Module mod;
  std::vector<Seen> seen;
  int stop_at = -1;   // 1-based call that returns stop_value
  int stop_value = 0;
};

// The call is stored before the stop test, so the stopping call is recorded too and the vector's
// size is its 1-based number.
int record(void *ctx, uint64_t off, uint64_t fs, uint64_t p, uint64_t v, uint64_t ms,
           uint64_t a, uint32_t flags)
{
  auto *r = static_cast<Recorder *>(ctx);
  r->seen.push_back({off, fs, p, v, ms, a, flags});
  return static_cast<int>(r->seen.size()) == r->stop_at ? r->stop_value : 0;
}

// Copies nothing: start and end are addresses into the vector, with end one past the last byte.
Module module_of(std::vector<uint8_t> const &img)
{
  uint64_t const s = reinterpret_cast<uint64_t>(img.data());
  return {s, s + img.size(), "img", {}};
}

struct Scan
{
  bool ok;
  int32_t stopped;
  std::string error;
  uint64_t error_offset;
  uint64_t entry;
  std::vector<Seen> seen;
};

// Reads both the value and the error whatever the outcome; a null error text becomes an empty
// string so that tests can compare it directly.
Scan scan(std::vector<uint8_t> const &img, int stop_at = -1, int stop_value = 0)
{
  Recorder r{module_of(img), {}, stop_at, stop_value};
  Parsed<Elf::Walk_end> const s = scan_elf(record, &r);
  Parse_error const e = s.error();
  return {s.ok(), s.value().stopped, e.what ? e.what : "", e.offset, s.value().entry, r.seen};
}

TEST(Elf_scan, RejectsHeadersItCannotUse)
{
  // Each case spoils either the builder's fields or the built bytes.
  struct Case { char const *what; void (*spoil)(Elf_builder &, std::vector<uint8_t> *);
                char const *error; uint64_t offset; };
  // A bad header field is reported at its own offset, such as 18 for the machine, while
  // program-header and segment faults give 64, where the first program header starts. The patched
  // numbers each break one rule: a segment offset of ~0 - 4 plus 16 bytes wraps to 0xb, an address
  // of ~0 - 8 plus 16 wraps to 7, and a memory size of 4 is below the 16 bytes in the file.
  Case const cases[] = {
    {"bad magic", [](Elf_builder &, std::vector<uint8_t> *p) { if (!p) return; auto &i = *p; i[1] = 'X'; },
     "no ELF executable", 0},
    {"shorter than a header", [](Elf_builder &, std::vector<uint8_t> *p) { if (!p) return; auto &i = *p; i.resize(40); },
     "no ELF executable", 0},
    {"32-bit", [](Elf_builder &b, std::vector<uint8_t> *) { b.elf_class = 1; },
     "wrong ELF architecture", 4},
    {"big-endian", [](Elf_builder &b, std::vector<uint8_t> *) { b.encoding = 2; },
     "wrong ELF architecture", 5},
    {"x86-64", [](Elf_builder &b, std::vector<uint8_t> *) { b.machine = 62; },
     "wrong ELF architecture", 18},
    {"entry size 64", [](Elf_builder &b, std::vector<uint8_t> *) { b.phentsize = 64; },
     "unexpected program-header size", 54},
    {"headers past the end",
     [](Elf_builder &, std::vector<uint8_t> *p) { if (!p) return; auto &i = *p; Bytes::put_le16(&i[56], 40); },
     "program headers outside the image", 64},
    {"segment past the end",
     [](Elf_builder &, std::vector<uint8_t> *p) { if (!p) return; auto &i = *p; Bytes::put_le64(&i[Elf_builder::phdr(0) + 32], 0x1000); },
     "segment outside the image", 64},
    {"segment offset wraps",
     [](Elf_builder &, std::vector<uint8_t> *p) { if (!p) return; auto &i = *p; Bytes::put_le64(&i[Elf_builder::phdr(0) + 8], ~0ull - 4); },
     "segment outside the image", 64},
    {"file size above memory size",
     [](Elf_builder &, std::vector<uint8_t> *p) { if (!p) return; auto &i = *p; Bytes::put_le64(&i[Elf_builder::phdr(0) + 40], 4); },
     "segment larger in the file than in memory", 64},
    {"address range wraps",
     [](Elf_builder &, std::vector<uint8_t> *p) { if (!p) return; auto &i = *p; Bytes::put_le64(&i[Elf_builder::phdr(0) + 24], ~0ull - 8); },
     "segment address range wraps", 64},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Elf_builder b;
    b.entry = 0x40080000;
    // Runs with a null vector first, when only the cases that change builder fields act; the byte
    // patches return at once.
    c.spoil(b, nullptr);
    b.segment(Elf_segment::Load, Elf_segment::R, 0x40080000, pattern_bytes(16));
    std::vector<uint8_t> img = b.build();
    // Now the byte patches apply. Field changes repeat harmlessly, since the image is already
    // built.
    c.spoil(b, &img);
    Scan const s = scan(img);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.error_offset, c.offset);
    // The checks come before the handler, so it must not have seen the bad segment.
    EXPECT_TRUE(s.seen.empty());
  }
}

TEST(Elf_scan, FlagWordFoldsTypeAndPermissions)
{
  Elf_builder b;
  b.file_type = 3;  // position-independent images are accepted too
  b.entry = 0x1234;
  b.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, 0x1000, pattern_bytes(8))
   .segment(Elf_segment::Load, Elf_segment::R | Elf_segment::W | Elf_segment::X, 0x2000, {}, 0x100)
   .segment(0, Elf_segment::R, 0x3000, pattern_bytes(8))   // null entry: never shown
   .segment(Elf_segment::Kip, Elf_segment::R | Elf_segment::W, 0x4000, pattern_bytes(8))
   .segment(Elf_segment::Kopt, Elf_segment::R, 0x5000, pattern_bytes(8))
   .segment(Elf_segment::Dynamic, Elf_segment::R | Elf_segment::W, 0x6000, pattern_bytes(8))
   .segment(Elf_segment::Note, Elf_segment::R, 0x7000, pattern_bytes(8));
  std::vector<uint8_t> const img = b.build();
  Scan const s = scan(img);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.stopped, 0);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.entry, 0x1234u);
  std::vector<uint32_t> flags;
  for (Seen const &x : s.seen)
    flags.push_back(x.flags);
  // Six words for seven headers, as the null entry is skipped. In the low bits read is 1, write 2
  // and execute 4, so a read-execute Load segment gives 0x305 and a read-only Note just 0x1.
  EXPECT_EQ(flags, (std::vector<uint32_t>{0x305, 0x307, 0x100003, 0x110001, 0x10003, 0x1}));
  // The numbers of a header are handed over as they are.
  ASSERT_EQ(s.seen.size(), 6u);
  EXPECT_EQ(s.seen[1].filesz, 0u);
  EXPECT_EQ(s.seen[1].memsz, 0x100u);
  EXPECT_EQ(s.seen[1].phys, 0x2000u);
  // The skipped null entry still occupies a header: 64 + 7 * 56 = 456 is where the first payload
  // starts.
  EXPECT_EQ(s.seen[0].off, 64u + 7 * 56);
  EXPECT_EQ(s.seen[0].align, 0x1000u);
}

TEST(Elf_scan, HandlerStopsTheWalkWithItsValue)
{
  Elf_builder b;
  for (unsigned i = 0; i < 5; ++i)
    b.segment(Elf_segment::Load, Elf_segment::R, 0x1000 * (i + 1), pattern_bytes(8));
  std::vector<uint8_t> const img = b.build();
  // The third call returns 5, so segments four and five are not visited.
  Scan const s = scan(img, 3, 5);
  // Being stopped by the handler is a normal end: the result stays ok, and only the stopped value
  // tells it from a full walk.
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.stopped, 5);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.seen.size(), 3u);
}

TEST(Elf_scan, FindSectionOfKindReportsTheFirstInFileOrder)
{
  Elf_builder b;
  b.segment(Elf_segment::Load, Elf_segment::R, 0x1000, pattern_bytes(8))
   .segment(Elf_segment::Kip, Elf_segment::R, 0x2000, {}, 0x300)
   .segment(Elf_segment::Kip, Elf_segment::R, 0x3000, {}, 0x400);
  std::vector<uint8_t> const img = b.build();
  // The two sevens are overwritten by the first match, after which the handler returns 1 to end
  // the walk before the second Kip segment.
  Section_of_kind kip{module_of(img), Sect_kind_kip, 7, 7};
  EXPECT_EQ(scan_elf(find_section_of_kind, &kip).value().stopped, 1);
  EXPECT_EQ(kip.phys, 0x2000u);
  EXPECT_EQ(kip.mem_size, 0x300u);

  // With no such segment the walk ends with 0 and the starting values 7 and 9 must survive, so a
  // caller can preset a default.
  Section_of_kind kopt{module_of(img), Sect_kind_kopt, 7, 9};
  EXPECT_EQ(scan_elf(find_section_of_kind, &kopt).value().stopped, 0);
  EXPECT_EQ(kopt.phys, 7u);
  EXPECT_EQ(kopt.mem_size, 9u);
}

} // namespace
