// An ELF image as the loader takes the kernel: the program-header walk, the
// search for the info and options pages, the reservation of the segments
// (with relocation when they do not fit) and the copy into guest RAM.
#include "fuzz_env.h"

#include "elf/elf.h"
#include "kernel_pages/init_kip.h"
#include "elf/load_binary.h"
#include "memory/memory_lists.h"

#include <vector>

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
  Module const mod{start, start + size, "fuzz.elf", nullptr};

  env.run([&] {
    Parse_error error;
    uint64_t entry = 0;
    Section_of_kind k{mod, Sect_kind_kip, 0, 0};
    scan_elf(find_section_of_kind, &k, &error, &entry);

    uint64_t offset = 0;
    reserve_binary(mod, Region::Kern, offset, 0, 0x200000);
    load_binary(mod, "[KERNEL]", offset);
    zo_kernel_info_t *kip = find_kip(mod, offset, 0);
    if (kip)
      find_kernel_options(mod, offset, 0, kip);
  });
  return 0;
}
