/*
 * Gathers module descriptions in input, turns them into an area and copies that and a filled
 * record straight to the given addresses, which must already be mapped and writable. Calls to
 * module come first, then write or place. Only place remembers the addresses, and reread depends
 * on them.
 */
#include "support/boot_image_builder.h"

#include "boot_image/image_info.h"
#include "boot_modules/boot_modules_image_mode.h"

#include <string.h>

Boot_image_builder &Boot_image_builder::module(Mod_kind kind, std::string name,
                                               std::vector<uint8_t> payload, std::string args,
                                               std::vector<Boot_image::Attr> attrs)
{
  Boot_image::Module_input m;
  m.kind = static_cast<uint8_t>(kind);
  // Built before name is moved from below; in the other order it would read a moved-from string.
  m.cmdline = args.empty() ? name : name + " " + args;
  m.name = std::move(name);
  m.payload = std::move(payload);
  m.md5_a = "d41d8cd98f00b204e9800998ecf8427e";
  m.md5_b = std::string(32, '0');
  m.attrs = std::move(attrs);
  input.modules.push_back(std::move(m));
  return *this;
}

Boot_image_builder::Placed Boot_image_builder::write(uint64_t load_addr, uint64_t info_addr,
                                                     uint64_t area_addr)
{
  Boot_image::Area const area = Boot_image::write_area(input);
  memcpy(reinterpret_cast<void *>(area_addr), area.bytes.data(), area.bytes.size());

  auto *rec = reinterpret_cast<uint8_t *>(info_addr);
  memset(rec, 0, Image_info::Size);
  memcpy(rec, Image_info::Magic, Image_info::Magic_len);
  // The record takes offsets from the load address: an area at 0x40100000 for a loader at
  // 0x40000000 starts at 0x100000.
  uint64_t const start = area_addr - load_addr;
  Boot_image::fill_image_info(rec, {start, start, start + area.bytes.size(),
                                    start + area.header_offset, start});

  Placed p{info_addr, area_addr, area_addr + area.header_offset, area.bytes.size(), {}};
  for (uint64_t off : area.payload_offsets)
    p.payloads.push_back(area_addr + off);
  return p;
}

Boot_image_builder::Placed Boot_image_builder::place(uint64_t load_addr, uint64_t info_addr,
                                                     uint64_t area_addr)
{
  Placed p = write(load_addr, info_addr, area_addr);
  // Set before reread, which takes its arguments from these fields.
  placed_load = load_addr;
  placed_info = info_addr;
  placed_end = area_addr + p.size;
  reread();
  return p;
}

void Boot_image_builder::reread()
{
  init_modules_infos(reinterpret_cast<uint8_t *>(placed_info), placed_load, placed_end);
}
