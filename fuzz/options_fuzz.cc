// Command lines: the loader's own options ("-mem=", "-maxmem=", "-modaddr",
// "-presetmem=" and the option search) and the kernel's options carried into
// the options page, with "-utest_opts=" written into the placeholders of a
// fuzzed kernel info page, whose descriptors init_kip then writes.
//
// Input: the command-line length (2 bytes, little-endian), the command line,
// then the bytes of the kernel info page (zero-filled to 4 KiB).
#include "fuzz_env.h"

#include "kernel_pages/init_kip.h"
#include "kernel_pages/kernel_options.h"
#include "kernel_pages/kip_strings.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "loader_options.h"
#include "memory/memory_lists.h"
#include "support/kip_page.h"

#include <algorithm>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 2)
    return 0;
  size_t const len = std::min<size_t>(Bytes::le16(data), size - 2);
  // The command line with its NUL and nothing after it.
  std::vector<char> cmd(data + 2, data + 2 + len);
  cmd.push_back(0);
  char const *const c = cmd.data();
  size_t const page_len = std::min<size_t>(size - 2 - len, 4096);

  Fuzz_env env;
  env.run([&] {
    static char const *const names[] = {"-mem=", "-maxmem=", "-modaddr", "-presetmem=",
                                        "-wait", "-noserial"};
    for (char const *n : names)
      find_option(c, n);
    uint64_t v;
    char const *end;
    parse_size(c, &v, &end);

    init_ram_list(maxmem_limit(c));
    add_mem_options(c, ram);
    modaddr_option(c, Fuzz_env::guest().base());
    presetmem_option(c);
  });

  env.run([&] {
    // An options record in a block of its own size: a write past it shows.
    std::vector<uint8_t> kopt_store(sizeof(zo_kernel_options_t));
    auto *kopt = reinterpret_cast<zo_kernel_options_t *>(kopt_store.data());
    transfer_kernel_options(c, kopt);

    Heap_page page, copy;
    memcpy(page.bytes(), data + 2 + len, page_len);
    zo_kernel_info_t *const kip = page.kip();
    char const *utest = strstr(c, "-utest_opts=");
    fill_feature_placeholders(kip, utest ? utest + 12 : c);
    kip_has_feature(kip, "arm:hyp");
    copy_kip_strings(kip, copy.kip());

    init_regions_list();
    init_ram_list(Region_list::No_limit);
    ram.add(Region(Fuzz_env::guest().base(), Fuzz_env::guest().last(), ".ram", Region::Ram));
    regions.add(Region(Fuzz_env::guest().base(), Fuzz_env::guest().base() + 0xffff,
                       ".bootstrap", Region::Kern));
    boot_info_t info{};
    init_kip(kip, &info, nullptr, ram, regions);
  });
  return 0;
}
