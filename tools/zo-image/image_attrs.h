// The build information in the image attribute block ("zoi:" keys).
#pragma once

#include "area_writer.h"

#include <string>
#include <time.h>
#include <vector>

struct Build_stamp
{
  time_t when = 0;
  // SOURCE_DATE_EPOCH is set: the same inputs must give the same bytes in
  // any folder on any machine, so host and user are fixed values and names
  // carry no folders.
  bool reproducible = false;
};

// SOURCE_DATE_EPOCH when set, else now and the real host and user; false
// with a reason when the variable is malformed.
bool build_stamp(Build_stamp &s, std::string &error);

std::vector<Boot_image::Attr> image_attrs(std::string const &out_path,
                                          std::string const &manifest_path,
                                          Build_stamp const &s);
