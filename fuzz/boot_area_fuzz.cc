// The boot-image area as the loader reads it: the bounds in the image-info
// record, the module-information header, the records, their strings, the
// attribute blocks with "nodes" ranges, the reservation of the modules and
// their move into RAM. After the move every module must hold exactly the
// bytes its payload held before, and the header and the records the bytes
// they held (apart from each record's data offset, which the move
// rewrites): no move may reach them.
//
// Input: the offset of the header in the area, the area's end as an offset
// from its start and the module address as an offset from the area's start
// (8 bytes each, little-endian; a module address past the image means the
// start of guest RAM), then the area itself. The loaded image is the area
// and a page of slack after it, in a page-aligned heap block that is also
// RAM, so that modules can move within it, over their own sources.
#include "fuzz_env.h"

#include "area_writer.h"
#include "boot_image/attributes.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "memory/memory_lists.h"

#include <stdio.h>
#include <stdlib.h>
#include <memory>
#include <string.h>
#include <vector>

namespace {

// Where the area starts, seen from the load address the record gives.
constexpr uint64_t Area_offset = 0x1000;

struct Fuzz_internal_module : Internal_module
{
  void fill_entry(zoutil_zomod_entry &) override {}
};

[[noreturn]] void oracle_failed(char const *what, unsigned index)
{
  fprintf(stderr, "oracle: %s (module %u)\n", what, index);
  abort();
}

// The header and the n records as they lie in memory, each record's data
// offset left out. The records stand in the area (reserve read them all).
std::vector<uint8_t> info_bytes(unsigned n)
{
  uint8_t const *const h = mod_header;
  std::vector<uint8_t> out(h, h + Mod_header::Size);
  for (unsigned i = 0; i < n; ++i) {
    uint8_t const *const r = Bytes::ptr(Boot_image_area::record(i));
    out.insert(out.end(), r, r + Mod_info::Data_offset_off);
    out.insert(out.end(), r + Mod_info::Data_offset_off + 8, r + Mod_info::Size);
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 24 || size > (1u << 20))
    return 0;
  Fuzz_env env;

  // The image in a heap block of its own, so that the sanitizer sees every
  // read past its end.
  uint64_t const area_size = size - 24;
  uint64_t const image_size = page_up(area_size + Boot_image_page);
  std::unique_ptr<uint8_t, decltype(&free)> block(
    static_cast<uint8_t *>(aligned_alloc(Boot_image_page, image_size)), &free);
  memcpy(block.get(), data + 24, area_size);
  memset(block.get() + area_size, 0, image_size - area_size);
  uint64_t const area_start = reinterpret_cast<uint64_t>(block.get());
  uint64_t const load_addr = area_start - Area_offset;
  uint64_t const image_end = area_start + image_size;
  ram.add(Region(area_start, image_end - 1, ".ram", Region::Ram));
  uint64_t const mod_offset = Bytes::le64(data + 16);
  uint64_t const mod_addr = mod_offset < image_size ? area_start + mod_offset
                                                    : Fuzz_env::guest().base();

  uint8_t info[Image_info::Size] = {};
  memcpy(info, Image_info::Magic, Image_info::Magic_len);
  Boot_image::fill_image_info(info, {Area_offset, Area_offset, Area_offset + Bytes::le64(data + 8),
                                     Area_offset + Bytes::le64(data), Area_offset});

  Boot_modules_image_mode mods;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint8_t> info_before;
  bool moved = env.run([&] {
    init_modules_infos(info, load_addr, image_end);
    loader_cmdline();
    mods.reserve();
    unsigned const n = mods.num_modules();
    for (unsigned i = 0; i < n; ++i) {
      Module const m = mods.module(i);
      Attributes::Reader r(m.attrs);
      Attributes::Entry e;
      while (r.next(e))
        ;
      // reserve() has checked that the payloads lie in the area, apart
      // from each other and from the module information.
      payloads.emplace_back(Bytes::ptr(m.start), Bytes::ptr(m.end));
    }
    info_before = info_bytes(n);
    for (unsigned kind = 0; kind < 4; ++kind)
      for (unsigned node = 0; node < 3; ++node)
        mods.find_module(static_cast<Mod_kind>(kind), node);

    Fuzz_internal_module dtb;
    dtb.cmdline = ".fdt";
    Internal_module_list list;
    list.push_front(&dtb);
    mods.construct_mbi(mod_addr, list);
  });

  if (moved && info_bytes(static_cast<unsigned>(payloads.size())) != info_before)
    oracle_failed("a move reached the module-information header or a record", 0);
  if (moved)
    for (unsigned i = 0; i < payloads.size(); ++i) {
      Module const m = mods.module(i);
      if (m.end - m.start != payloads[i].size()
          || memcmp(Bytes::ptr(m.start), payloads[i].data(), payloads[i].size()) != 0)
        oracle_failed("a moved module does not hold its payload's bytes", i);
      if (m.start % Boot_image_page != 0)
        oracle_failed("a moved module does not start on a page", i);
    }
  return 0;
}
