// Boot modules embedded in the loader image: everything is answered from the
// module records of the boot-image area, as init_modules_infos decoded them;
// the class owns no memory.
#pragma once

#include "boot_modules/boot_image_area.h"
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

private:
  // move_module for a payload of size bytes at source; with checked, the
  // target is known to lie in RAM and clear of every used region.
  void move_payload(unsigned index, uint64_t source, uint64_t size, uint64_t target,
                    bool checked);
};

// One past the NUL of the farthest string the header and records point to.
extern uint64_t mod_info_end;

// The one name of every ".Module" region: such regions are recognised by
// this address, not by their text.
extern char const module_region_name[];

// init_modules_infos for a record at a given place, a given load address
// and the end of what was loaded (the loader passes its own record, its
// run-time start and the end of its memory image).
void init_modules_infos(uint8_t *image_info, uint64_t load_addr, uint64_t image_end);
