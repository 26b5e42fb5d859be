// Where the running loader lies: its first code byte and the end of its own
// code and data (the boot-image area that follows is not part of it).
#pragma once

#include <stdint.h>

uint64_t loader_image_start();
uint64_t loader_image_end();
