// Boot-image areas for host tests: the image builder's writer lays the area
// out in guest RAM, next to a filled image-info record, and the loader's
// init_modules_infos runs on it.
#pragma once

#include "area_writer.h"
#include "boot_modules/boot_modules.h"

#include <stdint.h>
#include <string>
#include <vector>

class Boot_image_builder
{
public:
  // Adds a module; its command line is its name followed by " args" (just
  // the name when args is empty), as the image builder writes it.
  Boot_image_builder &module(Mod_kind kind, std::string name, std::vector<uint8_t> payload,
                             std::string args = "", std::vector<Boot_image::Attr> attrs = {});

  struct Placed
  {
    uint64_t info;    // the image-info record
    uint64_t area;    // first byte of the area
    uint64_t header;  // the module-information header
    uint64_t size;    // of the area
    std::vector<uint64_t> payloads;
  };

  // Writes the area at area_addr (4096-aligned) and the record at info_addr,
  // both as for a loader loaded at load_addr, then runs
  // init_modules_infos(record, load_addr, end of the area).
  Placed place(uint64_t load_addr, uint64_t info_addr, uint64_t area_addr);

  // Runs init_modules_infos again on the last placed area: the loader
  // decodes the records once, so a test that changes a record after
  // placing it has the loader read it anew.
  void reread();

  // Only writes; the caller runs init_modules_infos (to see its failures).
  Placed write(uint64_t load_addr, uint64_t info_addr, uint64_t area_addr);

  Boot_image::Area_input input;

private:
  uint64_t placed_load = 0, placed_info = 0, placed_end = 0;
};
