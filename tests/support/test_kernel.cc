/*
 * Lays out code, info pages and options records in one buffer, at the offsets kip_addr and
 * kopt_addr imply, and wraps it as an ELF image.
 */
#include "support/test_kernel.h"

#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "support/elf_builder.h"

#include <string.h>

std::vector<uint8_t> Test_kernel::build() const
{
  // For two nodes with marks the records share a page, at 0x3000 and 0x30c0 of four pages; without
  // marks they lie at 0x3000 and 0x4000 of five.
  unsigned const kopt_pages = marks ? 1 : nodes;
  std::vector<uint8_t> data((1 + nodes + kopt_pages) * 4096u);
  memcpy(data.data(), pattern_bytes(0x100).data(), 0x100);
  for (unsigned n = 0; n < nodes; ++n) {
    Kip_layout l = kip;
    l.node = static_cast<uint8_t>(kip_node_base + n);
    if (n > 0) {
      // Different strings at a different offset let a test tell these pages from the first node's.
      l.strings = {"stale", "utest_opts=.."};
      l.strings_offset = other_strings_offset;
    }
    write_kip(data.data() + 0x1000 + n * 0x1000, l);
    if (!magic)
      Bytes::put_le32(data.data() + 0x1000 + n * 0x1000, 0);
    write_kopt(data.data() + (kopt_addr(n) - Addr), kopt_node_base + n, kopt_magic, kopt_version);
  }
  Elf_builder b;
  b.entry = Entry;
  b.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::W | Elf_segment::X, Addr, data);
  if (marks) {
    // Carries no file bytes: it only marks a range whose content the load segment supplies.
    b.segment(Elf_segment::Kip, Elf_segment::R, kip_addr(0), {},
              (kip_pages ? kip_pages : nodes) * 0x1000ull);
    b.segment(Elf_segment::Kopt, Elf_segment::R, kopt_addr(0), {}, nodes * 192ull);
  }
  return b.build();
}

std::vector<uint8_t> program_elf(uint64_t addr, uint8_t first)
{
  Elf_builder b;
  b.entry = addr + 0x10;
  b.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, addr, pattern_bytes(0x800, first));
  return b.build();
}
