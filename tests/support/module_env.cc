/*
 * Resets host state and both lists before adding guest RAM, for each test.
 */
#include "support/module_env.h"

#include "ARCH-host/machine/host_state.h"
#include "memory/memory_lists.h"

Module_env::Module_env()
{
  Host_state::reset();
  init_regions_list();
  init_ram_list(Region_list::No_limit);
  ram.add(Region(guest.base(), guest.last(), ".ram", Region::Ram));
}
