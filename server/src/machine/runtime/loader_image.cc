#include "loader_image.h"
#include "boot_image/memory_image.h"

extern "C" char _text[], _loader_end[];

uint64_t loader_image_start() { return reinterpret_cast<uint64_t>(_text); }
uint64_t loader_image_end() { return reinterpret_cast<uint64_t>(_loader_end); }

uint64_t loaded_image_end()
{
  // The firmware allocated and filled SizeOfImage bytes from the start.
  uint64_t const start = loader_image_start();
  return memory_image_end(start, loader_image_end() - start);
}
