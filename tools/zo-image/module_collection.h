// From a manifest to the modules of a boot image: the first kernel first
// (the loader reads the kernel's command line from entry 0), every payload
// mapped from its file, checked, sized and hashed.
#pragma once

#include "area_writer.h"
#include "file_map.h"
#include "manifest.h"

#include <string>
#include <vector>

// The record for the root task holds 128 entries; the device tree takes one.
inline constexpr size_t Max_modules = 127;

struct Collected_modules
{
  std::vector<File_map> files;                    // in image order
  std::vector<Boot_image::Module_input> modules;  // payloads point into files
  std::vector<std::string> warnings;              // "FILE:LINE: warning: ..."
};

// False with "FILE:LINE: reason" (or "FILE: reason") in error.
bool collect_modules(Manifest const &m, Collected_modules &out, std::string &error);
