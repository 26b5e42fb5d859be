// Host builds: the loader's bounds are whatever a test says they are.
#include "loader_image.h"
#include "ARCH-host/machine/host_state.h"

uint64_t loader_image_start() { return Host_state::loader_start; }
uint64_t loader_image_end() { return Host_state::loader_end; }
uint64_t loaded_image_end() { return Host_state::image_end; }
