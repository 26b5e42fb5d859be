// How a plan is shown: the boot log, the memory map as a table and as bars
// scaled to RAM, and the outcome; or all of it as one JSON object.
#pragma once

#include "boot_plan.h"

#include <stdio.h>
#include <string>
#include <vector>

// What the plan took for granted, named in the report.
struct Plan_assumptions
{
  uint64_t load_addr;
  bool load_addr_given;      // by --load-addr; else the measured default
  std::string tree_source;   // "QEMU" or the file given
  Machine_options machine;   // with what QEMU's own arguments after "--" add
};

// One row of the map.
struct Map_row
{
  uint64_t begin, end;  // inclusive
  std::string what;     // "ram", "loader", "module", "moved", "used", "free"
  std::string type;     // the loader's type name, or empty
  std::string name;
  std::string note;     // what the region is, for people
};

// Every row of the map in address order: RAM, the loader, each module in
// the image and after the move, every used region at the end and each run
// of RAM that stays free.
std::vector<Map_row> map_rows(Plan_result const &r);

// The name of a memory descriptor's type (zo_md_type): "RAM", "kernel",
// "zeltor", "info", "root", "arch"; "?" for any other.
char const *descriptor_type_name(unsigned type);

// "4 KiB", "1.5 MiB", "100 B".
std::string human_size(uint64_t bytes);

// The exit status zo-run would end with: its failure-path status (a data
// abort reaches the failure path through the exception report), its reset
// status for the failure path without a console (zo-run sees only the
// reset), its firmware status when the firmware does not start the image,
// its power-off status when the kernel is entered.
int zo_run_status(Plan_result const &r);

void print_text(FILE *out, Plan_result const &r, Plan_assumptions const &a);
void print_json(FILE *out, Plan_result const &r, Plan_assumptions const &a);
