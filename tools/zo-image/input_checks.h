// What the image builder checks before it packs: the kernel, Zeltor and
// the root task as the loader's own program-header walk sees them, the
// kernel's info and options pages as the loader will look for them, and
// the module attributes the loader reads.
#pragma once

#include "lib/bytes.h"
#include "manifest.h"

#include <string>
#include <vector>

// False with the reason when image is no ELF file the loader can load as
// entry e (an AArch64 ELF64 executable whose segments pass the loader's
// checks; for the kernel, with the pages the loader needs for node 0).
bool check_binary(Manifest_entry const &e, Byte_view image, std::string &error);

// False with "FILE:LINE: reason" for an attribute the loader would reject;
// warnings gets "FILE:LINE: warning: text" for those it would ignore or
// misread. file is the manifest's name.
bool check_attrs(std::string const &file, Manifest_entry const &e,
                 std::vector<std::string> &warnings, std::string &error);

