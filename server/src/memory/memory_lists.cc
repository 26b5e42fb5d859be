#include "memory/memory_lists.h"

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
