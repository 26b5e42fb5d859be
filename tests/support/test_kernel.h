// The kernel and Zeltor images that host tests boot or pack: small AArch64
// ELF executables with the pages and program headers the loader looks for.
#pragma once

#include "kernel_pages/kernel_pages.h"
#include "support/kip_page.h"

#include <stdint.h>
#include <vector>

// A kernel: one page of code, then one kernel info page per node and the
// kernel options records, all in one loaded segment. With marks, program
// headers of type 16 and 17 point at the pages; without, the loader must
// find them by the info page's magic (then each node's options record has
// a page of its own).
struct Test_kernel
{
  static constexpr uint64_t Addr = 0x40200000;
  static constexpr uint64_t Entry = Addr + 0x80;

  unsigned nodes = 1;
  unsigned kip_pages = 0;      // pages in the info-page segment; 0: one per node
  bool marks = true;
  bool magic = true;           // the info page carries its magic
  uint32_t kopt_magic = zo_kernel_options_t::Magic;
  uint32_t kopt_version = zo_kernel_options_t::Version;
  uint32_t kopt_node_base = 0;
  unsigned kip_node_base = 0;
  Kip_layout kip;
  uint8_t other_strings_offset = 0x40;  // of the pages of nodes > 0

  uint64_t kip_addr(unsigned node) const { return Addr + 0x1000 + node * 0x1000ull; }
  uint64_t kopt_addr(unsigned node) const
  {
    return Addr + 0x1000 + nodes * 0x1000ull + node * (marks ? 192ull : 0x1000ull);
  }

  std::vector<uint8_t> build() const;
};

// A program of one loaded segment linked at addr and entered 0x10 bytes in:
// Zeltor, or a root task linked where it runs. Its 0x800 bytes count up
// from first.
std::vector<uint8_t> program_elf(uint64_t addr, uint8_t first = 7);
