// Small AArch64 ELF images built in memory, with the program headers a
// test chooses. Header fields are public so a test can spoil one.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

struct Elf_segment
{
  enum : uint32_t { Load = 1, Dynamic = 2, Note = 4, Kip = 0x10, Kopt = 0x11 };
  enum : uint32_t { X = 1, W = 2, R = 4 };

  uint32_t type = Load;
  uint32_t flags = R | X;
  uint64_t paddr = 0;
  uint64_t vaddr = 0;
  std::vector<uint8_t> data;  // the file contents
  uint64_t mem_size = 0;      // 0: the size of data
  uint64_t align = 0x1000;
};

class Elf_builder
{
public:
  uint8_t elf_class = 2;     // 64-bit
  uint8_t encoding = 1;      // little-endian
  uint16_t machine = 183;    // AArch64
  uint16_t file_type = 2;    // executable; 3 for position-independent
  uint64_t entry = 0;
  uint16_t phentsize = 56;

  // Adds a segment whose physical and virtual address is addr.
  Elf_builder &segment(uint32_t type, uint32_t flags, uint64_t addr,
                       std::vector<uint8_t> data, uint64_t mem_size = 0,
                       uint64_t align = 0x1000);
  Elf_builder &segment(Elf_segment const &s);

  // Header, program headers at 64, then each segment's bytes on an 8-byte
  // boundary.
  std::vector<uint8_t> build() const;

  static constexpr uint64_t Phdr_offset = 64;
  // File offset of program header i in the built image.
  static uint64_t phdr(unsigned i) { return Phdr_offset + 56ull * i; }

  std::vector<Elf_segment> segments;
};

// n bytes counting up from first (a pattern that shows misplaced copies).
std::vector<uint8_t> pattern_bytes(size_t n, uint8_t first = 1);
