/*
 * Sets up the global region lists anew for each fuzz input, over one guest RAM object that lasts
 * until the process exits.
 */
#include "fuzz_env.h"

#include "ARCH-host/machine/host_state.h"
#include "memory/memory_lists.h"

#include <stdio.h>
#include <stdlib.h>

Guest_ram &Fuzz_env::guest()
{
  static Guest_ram ram{Ram_size};
  return ram;
}

Fuzz_env::Fuzz_env()
{
  Host_state::reset();
  init_regions_list();
  init_ram_list(Region_list::No_limit);
  Guest_ram &g = guest();
  ram.add(Region(g.base(), g.last(), ".ram", Region::Ram));
  platform.ram_regions.push_back(Region(g.base(), g.last(), ".ram", Region::Ram));
}

Fuzz_env::~Fuzz_env()
{
  // Static, so the environment is read once, when the first Fuzz_env is destroyed.
  static bool const echo = getenv("ZO_FUZZ_ECHO") != nullptr;
  if (echo)
    fprintf(stderr, "%s", cap.text().c_str());
}
