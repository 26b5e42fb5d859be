// The manifest: one directive a line, '#' starts a comment.
#pragma once

#include "area_writer.h"
#include "boot_image/mod_kind.h"

#include <string>
#include <vector>

struct Manifest_entry
{
  Mod_kind kind = Mod_kind::Plain;
  unsigned line = 0;
  std::string path;        // as written; resolved against the manifest's folder
  std::string cmdline;     // base name and arguments
  std::vector<Boot_image::Attr> attrs;
};

struct Manifest
{
  std::string file;
  std::string folder;
  std::string cmdline;
  std::vector<Manifest_entry> entries;  // in manifest order
};

// Parses text; false with "FILE:LINE: reason" in error.
bool parse_manifest(std::string const &file, std::string const &text, Manifest &out,
                    std::string &error);

// path as seen from the manifest's folder.
std::string resolve(Manifest const &m, std::string const &path);
