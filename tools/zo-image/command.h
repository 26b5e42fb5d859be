// zo-image's subcommands. Each lives in a file of its own and is one entry
// in the table in zo_image.cc; it gets the arguments after its name.
#pragma once

#include "command_line.h"

#include <string>

struct Command
{
  char const *name;
  char const *synopsis;  // the arguments, as the usage line shows them
  char const *summary;   // one line for --help
  Option_table options;  // what the command's parser reads and its --help explains
  bool machine_options;  // also takes the machine options (machine_options.h)
  int (*run)(Command const &self, int argc, char **argv);
};

// Exit codes of every command: 0 done (for verify: the image is sound), 1
// anything else, usage errors included.
enum : int { Exit_ok = 0, Exit_failed = 1 };

// "zo-image: MESSAGE" on standard error; returns Exit_failed.
int fail(std::string const &message);

// A usage error of a command: the message, then its usage line.
int usage_error(Command const &c, std::string const &message);
