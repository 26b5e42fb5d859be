// The boot image on disk: the linked loader, grown by the boot-image area,
// its image-info record pointing at the area, then the payloads.
#pragma once

#include "area_writer.h"
#include "file_map.h"
#include "output_file.h"
#include "pe_image.h"

#include <stdint.h>
#include <string>
#include <vector>

// A linked loader that has not been post-processed yet, mapped so that the
// record and the PE headers can be filled in without touching the file.
struct Loader_image
{
  std::string path;
  File_map file;
  uint64_t info = 0;  // offset of the image-info record
  Pe_image pe;
};

// False with a reason when path is no such loader.
bool open_loader(std::string const &path, Loader_image &out, std::string &error);

// Lays the area out after the loader's image, fills the record and writes
// everything to out, left uncommitted; files[i] holds the payload of
// in.modules[i].
bool write_image(Loader_image &loader, Boot_image::Area_input const &in,
                 std::vector<File_map> const &files, Output_file &out, std::string &error);
