#include "memory/memory_lists.h"
#include "console.h"

namespace {

Region ram_store[Ram_list_slots];
Region regions_store[Used_list_slots];
constinit Free_ram free_ram_search(&ram, &regions);

} // namespace

constinit Region_list ram;
constinit Region_list regions;
Free_ram *free_ram = &free_ram_search;

void init_regions_list()
{
  regions.init(regions_store, regions_store + Used_list_slots, "regions");
}

void init_ram_list(uint64_t size_limit)
{
  ram.init(ram_store, ram_store + Ram_list_slots, "RAM", size_limit);
}

void dump_ram(bool with_total)
{
  Console_batch const batch;  // the lines in one write
  uint64_t total = 0;
  // "  RAM: %016llx - %016llx: %lldkB" and "  Total RAM: %lldMB" as console
  // lines (the sizes fit a long long).
  for (Region const &r : ram) {
    Console_line().text("  RAM: ").hex<16, '0'>(r.begin()).text(" - ").hex<16, '0'>(r.end())
      .text(": ").dec(r.size() / 1024).text("kB").end();
    total += r.size();
  }
  if (with_total)
    Console_line().text("  Total RAM: ").dec(total >> 20).text("MB").end();
}
