// The plan's memory map as a picture: each RAM range as a bar to scale,
// with three lanes (what is in use at the end and what stays free, the
// boot image as the firmware loaded it, the modules after the move), every
// region one shape coloured by its type; below it each cluster of regions
// on a close-up bar of its own, where every region but RAM and free runs
// is labelled with its name and size.
#pragma once

#include "boot_plan.h"

#include <string>
#include <vector>

// The SVG document. Each row of map_rows() is one <rect class="region">
// whose data-what, data-type, data-name, data-first and data-last hold the
// row as --json gives it; the close-ups' shapes are <rect class="detail">.
std::string plan_svg(Plan_result const &r);

// Writes plan_svg(r) to path, beside it first and renamed into place; never
// over one of inputs (the image, the tree) or anything but a regular file.
bool write_plan_svg(std::string const &path, Plan_result const &r,
                    std::vector<std::string> const &inputs, std::string &error);
