// The boot-image area as the loader reads it: the module-information header,
// the records, their strings, the attribute blocks with "nodes" ranges, the
// reservation of the modules and their move into RAM.
//
// Input: the offset of the header in the area (8 bytes, little-endian),
// then the area itself.
#include "fuzz_env.h"

#include "area_writer.h"
#include "boot_image/attributes.h"
#include "boot_image/image_info.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "lib/bytes.h"
#include "memory/memory_lists.h"

#include <string.h>
#include <vector>

namespace {

// Where the area starts, seen from the load address the record gives.
constexpr uint64_t Area_offset = 0x1000;

struct Fuzz_internal_module : Internal_module
{
  void fill_entry(zoutil_zomod_entry &) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 9 || size > (1u << 20))
    return 0;
  Fuzz_env env;

  // The area in a heap block of its own, so that the sanitizer sees every
  // read past its end.
  std::vector<uint8_t> area(data + 8, data + size);
  uint64_t const load_addr = reinterpret_cast<uint64_t>(area.data()) - Area_offset;

  uint8_t info[Image_info::Size] = {};
  memcpy(info, Image_info::Magic, Image_info::Magic_len);
  Boot_image::fill_image_info(info, {Area_offset, Area_offset, Area_offset + area.size(),
                                     Area_offset + Bytes::le64(data), Area_offset});

  Boot_modules_image_mode mods;
  env.run([&] {
    init_modules_infos(info, load_addr);
    loader_cmdline();
    mods.reserve();
    unsigned const n = mods.num_modules();
    for (unsigned i = 0; i < n; ++i) {
      Module const m = mods.module(i);
      Attributes::Reader r(Boot_image_area::attr_entries(m));
      Attributes::Entry e;
      while (r.next(e))
        ;
    }
    for (unsigned kind = 0; kind < 4; ++kind)
      for (unsigned node = 0; node < 3; ++node)
        mods.find_module(static_cast<Mod_kind>(kind), node);

    Fuzz_internal_module dtb;
    dtb.cmdline = ".fdt";
    Internal_module_list list;
    list.push_front(&dtb);
    mods.construct_mbi(Fuzz_env::guest().base(), list);
  });
  return 0;
}
