// Hand-made kernel info pages and kernel options records for tests.
#pragma once

#include "kernel_pages/kernel_pages.h"

#include <stdint.h>
#include <string>
#include <vector>

struct Kip_layout
{
  uint8_t node = 0;
  uint32_t version = 0x87004444;
  uint32_t md_offset = 0x800;
  uint8_t strings_offset = 0x30;  // area at page offset 0x300
  // The version string first, then feature strings; the terminating
  // empty string is added.
  std::vector<std::string> strings = {"Tolvex test kernel"};
};

// Writes magic, version, node, md_offset, strings_offset and the strings
// into the page at p (which must have 4096 bytes).
void write_kip(uint8_t *p, Kip_layout const &layout);

// The strings of a page's string area up to the empty one (the version
// string included), read within the page.
std::vector<std::string> read_kip_strings(uint8_t const *p);

// A kernel options record: magic, version, node, everything else 0.
void write_kopt(uint8_t *p, uint32_t node, uint32_t magic = zo_kernel_options_t::Magic,
                uint32_t version = zo_kernel_options_t::Version);

// One 4096-byte page on the heap and nothing around it, so that the
// sanitizer catches a read or write past either end.
class Heap_page
{
public:
  Heap_page();
  ~Heap_page();
  Heap_page(Heap_page const &) = delete;
  Heap_page &operator=(Heap_page const &) = delete;

  uint8_t *bytes() const { return _p; }
  zo_kernel_info_t *kip() const { return reinterpret_cast<zo_kernel_info_t *>(_p); }

private:
  uint8_t *_p;
};
