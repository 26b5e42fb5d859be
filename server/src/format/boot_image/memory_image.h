// How far a loader image reaches in memory once the firmware has loaded
// it: the PE header's SizeOfImage, which the image builder grows by the
// boot-image area.
#pragma once

#include <stdint.h>

// The end of the memory image whose first own_size bytes (the loader's
// code and data, holding the PE header) start at start. A header that does
// not say more than the loader itself leaves only the loader.
uint64_t memory_image_end(uint64_t start, uint64_t own_size);
