// A boot of an image, run on the host: the loader's own code from its entry
// to the last step before the jump into the kernel, on guest RAM at the
// board's addresses, against a given device tree. The result is the boot
// log, the memory the boot leaves behind and how it ends.
#pragma once

#include "machine_options.h"

#include <stdint.h>
#include <string>
#include <vector>

struct Plan_input
{
  std::vector<uint8_t> image;  // the boot image file
  std::vector<uint8_t> dtb;    // the tree QEMU leaves at the start of RAM
  Machine_options machine;
  uint64_t load_addr = 0;      // where the firmware loads the image
  // Refuse the plan when the RAM the loader takes from the tree does not
  // hold the loaded image (a default load address with a tree of its own).
  bool image_in_tree_ram = false;
};

struct Plan_region
{
  uint64_t begin, end;  // inclusive
  std::string name;
  std::string type;     // the loader's type name without its padding ("Kern")
};

struct Plan_module
{
  unsigned index;
  std::string name;
  uint64_t begin, end;          // in the image, inclusive
  uint64_t new_begin, new_end;  // after the move (equal when not moved)
  // The kernel, or the first node's Zeltor or root task: a program the
  // boot loads, which the entry of its kind belongs to.
  bool loaded = false;
};

// One entry of the memory descriptor array the loader wrote into the first
// node's kernel info page, in the header's terms: type and sub-type
// (zo_md_type, zo_md_root_sub_type), the flag, and the KiB blocks covered.
struct Plan_descriptor
{
  unsigned type, sub_type, flag;
  uint64_t first, last;  // inclusive
};

struct Plan_result
{
  // Firmware_failure: the firmware does not start the image (failure holds
  // what it does); nothing of the loader runs.
  enum class Outcome { Kernel, Failure_path, Data_abort, Firmware_failure };

  std::string log;                     // line feeds only
  Outcome outcome = Outcome::Failure_path;
  uint64_t kernel_entry = 0;
  uint64_t zeltor_entry = 0, roottask_entry = 0;  // from the first node's page
  std::string failure;                 // the message the failure path was entered with
  bool console = true;                 // still on at the end ("-noserial" turns it off)
  uint64_t fault_address = 0;
  // RAM in the loader's list that the machine lacks and the plan could not
  // fence off (the host's own memory lies there): the plan stopped before
  // the boot went on, and fault_address is its first address.
  bool absent_ram_unfollowed = false;
  Plan_region absent_ram{};

  uint64_t ram_base = 0, ram_size = 0;
  uint64_t tree_addr = 0;              // where the tree was found
  Plan_region loader{};                // the loader's code and data
  std::vector<Plan_region> ram;        // the loader's RAM list
  std::vector<Plan_region> used;       // the used-region list at the end
  std::vector<Plan_module> modules;
  // As the kernel reads them (up to the first pair of zero words, inside
  // the page that holds the info page); empty unless the kernel is entered.
  std::vector<Plan_descriptor> descriptors;
  uint64_t fw_cfg_base = 0;
};

// Runs the boot; false with a reason when it cannot be set up (no image
// record, RAM that cannot be mapped, an image that does not fit).
bool run_plan(Plan_input const &in, Plan_result &out, std::string &error);

// What the firmware does with an image, as measured under zo-run.
struct Firmware_load
{
  enum class Kind { Loads, Refuses, Unmeasured };
  Kind kind = Kind::Unmeasured;
  uint64_t addr = 0;   // Loads: where the image is loaded
  std::string why;     // Refuses: what the firmware does; Unmeasured: what lies outside
};

// Where the firmware on QEMU's virt board loads an image from a file of
// file_size bytes whose memory image (SizeOfImage) is memory_size bytes,
// with ram_size bytes of RAM and, with ramfb, a ramfb display; or that it
// does not start it; or that this lies outside what was measured.
Firmware_load default_load_addr(Firmware_facts const &fw, uint64_t ram_size, uint64_t file_size,
                                uint64_t memory_size, bool ramfb);

// The size of the image once loaded, as its PE header says (a signed
// file's certificate table lies past it); the file's size without one.
uint64_t memory_image_size(std::vector<uint8_t> const &file);
