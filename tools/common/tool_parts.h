// Where zo-image finds its parts: zo-run, and the loader and the guests
// that were built or installed with it.
//
// In the build's bin folder they all lie beside zo-image. Installed,
// zo-image is PREFIX/bin/zo-image, beside it PREFIX/bin/zo-run is a link
// to ../lib/zo/zo-run, and the parts lie in PREFIX/lib/zo (where zo-run
// finds zo-image through the link PREFIX/lib/zo/zo-image). So the parts'
// folder is the one that zo-run beside zo-image leads to, links followed;
// without a zo-run there, the folder zo-image lies in.
#pragma once

#include <string>

// The folder of the running program itself (links followed).
std::string own_folder();

// The parts' folder, as above.
std::string parts_folder();
