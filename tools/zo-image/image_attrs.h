// The build information in the image attribute block ("zoi:" keys).
#pragma once

#include "area_writer.h"

#include <string>
#include <time.h>
#include <vector>

// Build time: SOURCE_DATE_EPOCH when set (so equal inputs give equal
// bytes), else now; false with a reason when the variable is malformed.
bool build_time(time_t &t, std::string &error);

std::vector<Boot_image::Attr> image_attrs(std::string const &out_path,
                                          std::string const &manifest_path, time_t when);
