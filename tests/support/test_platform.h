// A platform for host tests: RAM from a list, no firmware, and a reboot and
// kernel entry that hand control back to the test by throwing.
#pragma once

#include "boot_platform.h"
#include "memory/region.h"
#include "support/failure_capture.h"

#include <functional>
#include <stdint.h>
#include <string>
#include <vector>

// Thrown by Test_platform::boot_kernel.
struct Kernel_entered { uint64_t entry; };

class Test_platform : public Boot_platform
{
public:
  void init() override { ++init_calls; }
  void setup_memory_map() override;
  Boot_modules *modules() override { return boot_modules; }
  bool probe() override { return probe_answer; }
  unsigned num_nodes() override { return nodes; }
  unsigned first_node() override { return first; }
  unsigned current_node() override { return current; }
  void reboot() override;
  void boot_kernel(uint64_t entry) override { throw Kernel_entered{entry}; }

  std::vector<Region> ram_regions;    // added to the RAM list by setup_memory_map
  Boot_modules *boot_modules = nullptr;
  unsigned nodes = 1, first = 0, current = 0;
  bool probe_answer = true;
  unsigned init_calls = 0;
  unsigned memory_map_calls = 0;
  unsigned reboots = 0;
};

// Makes a platform current for its lifetime, its reboot the failure path's
// reset.
class Platform_scope
{
public:
  explicit Platform_scope(Boot_platform *p);
  ~Platform_scope();

private:
  Boot_platform *previous;
};

