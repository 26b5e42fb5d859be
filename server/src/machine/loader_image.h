// Where the running loader lies: its first code byte and the end of its own
// code and data (the boot-image area that follows is not part of it).
#pragma once

#include <stdint.h>

uint64_t loader_image_start();
uint64_t loader_image_end();
// End of everything the firmware loaded: the loader and the boot-image
// area behind it. No read of the boot image may go past it.
uint64_t loaded_image_end();
