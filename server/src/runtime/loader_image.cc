#include "loader_image.h"

extern "C" char _text[], _loader_end[];

uint64_t loader_image_start() { return reinterpret_cast<uint64_t>(_text); }
uint64_t loader_image_end() { return reinterpret_cast<uint64_t>(_loader_end); }
