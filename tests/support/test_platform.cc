/*
 * Feeds the RAM list from ram_regions and makes a platform current for a scope; reboots are
 * counted before the throw leaves the function.
 */
#include "test_platform.h"
#include "memory/memory_lists.h"

void Test_platform::setup_memory_map()
{
  ++memory_map_calls;
  for (Region const &r : ram_regions)
    ram.add(r);
}

void Test_platform::reboot()
{
  ++reboots;
  throw Reboot_requested{};
}

Platform_scope::Platform_scope(Boot_platform *p) : previous(current_platform)
{
  current_platform = p;
  install_platform_reset();
}

Platform_scope::~Platform_scope()
{
  current_platform = previous;
}
