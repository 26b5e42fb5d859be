// An ELF image as the loader takes the kernel: the program-header walk, the
// search for the info and options pages, the reservation of the segments
// (with relocation when they do not fit), the copy into guest RAM and the
// memory descriptors written into the info page. Checked afterwards: the
// entry handed over lies in a segment that was loaded, and every used
// region the kernel is told about is covered by a descriptor of its type.
#include "fuzz_env.h"

#include "elf/elf.h"
#include "kernel_pages/init_kip.h"
#include "elf/load_binary.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "memory/memory_lists.h"
#include "zo/boot_protocol.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <vector>

namespace {

[[noreturn]] void oracle_failed(char const *what, uint64_t a, uint64_t b)
{
  fprintf(stderr, "oracle: %s (%llx, %llx)\n", what, static_cast<unsigned long long>(a),
          static_cast<unsigned long long>(b));
  abort();
}

// Read straight from the file, apart from the loader's walk: true if entry
// lies in the file bytes of a loadable segment of non-zero memory size
// moved by offset (the cleared tail holds nothing to run). Only asked after
// the loader accepted the image.
bool in_loaded_segment(Byte_view file, uint64_t entry, uint64_t offset)
{
  uint64_t const phoff = file.le64(32).value_or(0);
  uint16_t const phentsize = file.le16(54).value_or(0);
  uint16_t const phnum = file.le16(56).value_or(0);
  for (unsigned i = 0; i < phnum; ++i) {
    Byte_view const ph = file.sub(phoff + uint64_t{phentsize} * i, 56);
    uint32_t type = 0;
    uint64_t paddr = 0, filesz = 0, memsz = 0;
    if (!ph.le32(0).get(type) || !ph.le64(24).get(paddr) || !ph.le64(32).get(filesz)
        || !ph.le64(40).get(memsz))
      continue;
    if (type == 1 && memsz && entry - (paddr + offset) < filesz)
      return true;
  }
  return false;
}

namespace zb = zo_boot;

// The descriptor type the kernels' header names for each kind of used
// region; 0 for those the kernel is not told about.
unsigned descriptor_type(Region::Type t)
{
  switch (t) {
  case Region::Kern: return zb::ZO_MD_KERNEL;
  case Region::Zeltor: return zb::ZO_MD_ZELTOR;
  case Region::Info: return zb::ZO_MD_INFO;
  case Region::Root: return zb::ZO_MD_ROOT;
  case Region::Arch: return zb::ZO_MD_ARCH;
  default: return 0;
  }
}

// Every byte of every region the kernel is told about lies in one
// descriptor of that region's type, read as a kernel reads it.
void check_descriptors(zo_kernel_info_t const *kip)
{
  constexpr size_t Md_size = sizeof(zb::zo_memory_descriptor);
  uint8_t const *page = kip->bytes();
  uint8_t const *md = page + Bytes::le32(page + offsetof(zb::zo_kernel_info_t, md_offset));
  unsigned n = ram.count();
  for (Region const &r : regions)
    if (descriptor_type(r.type()))
      ++n;
  for (Region const &r : regions) {
    unsigned const type = descriptor_type(r.type());
    if (!type)
      continue;
    bool covered = false;
    for (unsigned i = ram.count(); i < n && !covered; ++i) {
      // The kernel's md_offset need not align the array.
      zb::zo_memory_descriptor const d{Bytes::le64(md + Md_size * i),
                                       Bytes::le64(md + Md_size * i + 8)};
      covered = ZO_MD_TYPE(d) == type && ZO_MD_START(d) <= r.begin() && r.end() <= ZO_MD_LAST(d);
    }
    if (!covered)
      oracle_failed("a used region is not covered by a descriptor", r.begin(), r.end());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size > (1u << 20))
    return 0;
  Fuzz_env env;
  Guest_ram &g = Fuzz_env::guest();
  // The loader's own image at the bottom of RAM: a segment on top of it
  // must be refused.
  regions.add(Region(g.base(), g.base() + 0xfffff, ".bootstrap", Region::Boot));

  // The file in a heap block of its own, so that the sanitizer sees every
  // read past its end.
  std::vector<uint8_t> file(data, data + size);
  uint64_t const start = reinterpret_cast<uint64_t>(file.data());
  Module const mod{start, start + size, "fuzz.elf", {}};

  uint64_t offset = 0, entry = 0;
  zo_kernel_info_t *kip = nullptr;
  bool const loaded = env.run([&] {
    Section_of_kind k{mod, Sect_kind_kip, 0, 0};
    (void)scan_elf(find_section_of_kind, &k);

    reserve_binary(mod, Region::Kern, offset, 0, 0x200000);
    entry = load_binary(mod, "[KERNEL]", offset);
  });
  if (!loaded)
    return 0;
  if (!in_loaded_segment(Byte_view(file.data(), file.size()), entry, offset))
    oracle_failed("the entry lies in no loaded segment", entry, offset);

  bool const described = env.run([&] {
    kip = find_kip(mod, offset, 0);
    if (!kip)
      return;
    find_kernel_options(mod, offset, 0, kip);
    boot_info_t info{entry, 0, 0};
    init_kip(kip, &info, nullptr, ram, regions);
  });
  if (described && kip)
    check_descriptors(kip);
  return 0;
}
