/*
 * Gives read access to the tables compiled in from firmware_facts_data.h: lookups return
 * references or pointers into that static data, so callers never own or free them.
 */
#include "firmware_facts.h"
#include "firmware_facts_data.h"
#include "qemu_virt/virt_board.h"

static_assert(Facts_data::ram_base == Virt_board::Ram_base,
              "the firmware facts were measured on a board with RAM elsewhere");

namespace Facts {

Zo_run_statuses const &statuses() { return Facts_data::statuses; }

Firmware_facts const *firmware(std::string const &name)
{
  for (Firmware_facts const &f : Facts_data::firmwares)
    if (name == f.name)
      return &f;
  return nullptr;
}

// The first entry is the default, so the order of the data matters.
Firmware_facts const &default_firmware() { return Facts_data::firmwares[0]; }

std::string firmware_names()
{
  std::string out;
  size_t const n = sizeof Facts_data::firmwares / sizeof *Facts_data::firmwares;
  // Three entries would read "a, b or c"; a lone one gets no separator.
  for (size_t i = 0; i < n; ++i)
    out += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(Facts_data::firmwares[i].name);
  return out;
}

unsigned cpus_max() { return Facts_data::cpus_max; }
unsigned phys_bits() { return Facts_data::phys_bits; }

} // namespace Facts
