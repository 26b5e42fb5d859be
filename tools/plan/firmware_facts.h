// What zo-run and the plan know of the board and its firmwares: where each
// firmware loads an image, below how much RAM it starts none, the most
// CPUs QEMU gives the board, and zo-run's exit statuses. One record,
// tools/zorun/firmware_facts.json (scripts/measure_firmware_facts.py
// measures it), which zo-run reads and the build compiles in here.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

// Where a firmware puts the image for RAM sizes in [ram_first, ram_last]
// (bytes) with a ramfb display or without: into a hole low in RAM, which
// ends at RAM base + hole_end, when the memory image has at most
// hole_image_max bytes; else `top` bytes below the end of RAM (the image's
// memory ends there).
struct Firmware_hole
{
  uint64_t ram_first, ram_last;
  bool ramfb;
  uint64_t hole_end, hole_image_max;
};

struct Firmware_top
{
  uint64_t ram_first, ram_last;
  bool ramfb;
  uint64_t top;
};

struct Firmware_facts
{
  char const *name;              // as --firmware takes it
  char const *title;             // as a report names it
  uint64_t refused_at_most;      // the most RAM it was seen to start no image with
  char const *refusal;           // what it then does, as zo-run says it
  Firmware_hole const *holes;
  size_t hole_count;
  Firmware_top const *tops;
  size_t top_count;
  // From a file of file_from bytes on, the file is read into a place of
  // its own below the image, which lies lower by the file's pages and
  // `extra` bytes; 0: never seen.
  uint64_t large_file_from, large_file_extra;
  uint64_t file_max_measured;    // the largest file it was seen to load
};

// zo-run's exit statuses, which the plan predicts.
struct Zo_run_statuses
{
  int off, usage, failure_path, timeout, qemu, reset, firmware, refused, kernel_failed,
    pcr_mismatch;
};

namespace Facts {

Zo_run_statuses const &statuses();
// Null for a name no firmware has.
Firmware_facts const *firmware(std::string const &name);
Firmware_facts const &default_firmware();
// "edk2 or u-boot".
std::string firmware_names();
// The most CPUs QEMU starts the board with.
unsigned cpus_max();
// The board's processor's physical address bits.
unsigned phys_bits();

} // namespace Facts
