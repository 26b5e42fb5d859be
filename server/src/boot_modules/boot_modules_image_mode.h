// Boot modules embedded in the loader image: everything is answered straight
// from the module records of the boot-image area; the class owns no memory.
#pragma once

#include "boot_modules/boot_modules.h"
#include "lib/bytes.h"

#include <stdint.h>

class Boot_modules_image_mode : public Boot_modules
{
public:
  void reserve() override;
  Module module(unsigned index) const override;
  unsigned num_modules() const override;
  zoutil_zomod_info *construct_mbi(unsigned long mod_addr,
                                   Internal_module_list const &list) override;
  void move_module(unsigned index, uint64_t target) override;
  int find_module(Mod_kind kind, unsigned node) const override;

  // Packs every payload into one run of free RAM at or above mod_addr.
  void move_modules(unsigned long mod_addr);
};

// The module-information header, set once by init_modules_infos.
extern uint8_t *mod_header;
// One past the NUL of the farthest string the header and records point to.
extern uint64_t mod_info_end;
// Bounds of the boot-image area after relocation; the end is 0 when the
// image builder did not record it.
extern uint64_t mod_area_start;
extern uint64_t mod_area_end;

// The one name of every ".Module" region: such regions are recognised by
// this address, not by their text.
extern char const module_region_name[];

// init_modules_infos for a record at a given place and a given load address
// (the loader passes its own record and its run-time start).
void init_modules_infos(uint8_t *image_info, uint64_t load_addr);

namespace Boot_image_area {

// Address of record index.
uint64_t record(unsigned index);
// The bytes [addr, addr + len) of the area; ends the boot when they lie
// outside it.
Byte_view bytes(uint64_t addr, uint64_t len);
// The area from addr to its end (the attribute entries of a module).
Byte_view from(uint64_t addr);
// Length of the NUL-terminated string at addr; ends the boot when no NUL
// ends it inside the area.
uint64_t string_len(uint64_t addr);
// The little-endian value at addr; ends the boot when it lies outside the
// area.
uint64_t le64(uint64_t addr);
uint32_t le32(uint64_t addr);
// The bytes [addr, addr + len) of the area for writing; ends the boot when
// they lie outside it.
Byte_span writable(uint64_t addr, uint64_t len);

uint64_t rec_le64(unsigned index, unsigned off);
uint32_t rec_le32(unsigned index, unsigned off);
Mod_kind kind(unsigned index);
uint32_t size(unsigned index);
char const *name(unsigned index);
char const *cmdline(unsigned index);
// The attribute entries of a module, empty when it has no block.
Byte_view attr_entries(Module const &m);

} // namespace Boot_image_area
