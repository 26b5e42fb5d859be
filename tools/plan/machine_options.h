// The options that shape the machine, read once for zo-run and zo-image
// plan alike (zo-run asks "zo-image machine"), so that the same words plan
// and boot the same machine: the firmware, the RAM, the CPUs, a ramfb
// display, an SMMU, the exception level.
#pragma once

#include "command_line.h"
#include "firmware_facts.h"

#include <stdint.h>
#include <string>

struct Machine_options
{
  Firmware_facts const *firmware = &Facts::default_firmware();
  uint64_t ram_size = 1024ull << 20;  // bytes, a whole number of MiB
  unsigned cpus = 1;
  bool ramfb = false;
  std::string ramfb_size;             // "WxH" for the resolution file; empty: none
  bool smmu = false;
  bool el2 = false;                   // firmware and loader at EL2
};

// The machine options, as both readers take them and --help explains them.
extern Option_table const machine_option_table;

// Reads one machine option and its value (null: none given); false with
// the message both tools print ("--cpus wants ...") for a value the board
// would not take as written or that could be read two ways.
bool read_machine_option(std::string const &name, char const *value, Machine_options &m,
                         std::string &error);

// Reads the machine options of a command line that parse_command_line read
// against machine_option_table (among others), in the table's order; false
// with read_machine_option's message for the first value refused.
bool read_machine_options(Command_line const &cl, Machine_options &m, std::string &error);

// The grammar of one value, for the messages and the tests: a size as
// QEMU's -m takes it (MiB unless a unit K, M, G or T follows; a fraction
// allowed where the result is whole MiB), without sign, blanks or leading
// zeros; false with why not.
bool read_ram_size(std::string const &text, uint64_t &bytes, std::string &error);

// An address as the plan takes one (--load-addr): "0x" and 1 to 16
// hexadecimal digits, or a decimal number without sign and without a
// leading zero, as the other options' numbers; false for anything else
// ("010", which C's and the loader's reading takes as octal, included).
bool read_address(std::string const &text, uint64_t &addr);
