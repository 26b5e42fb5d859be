// The boot sequence from the loader's command line to the kernel.
#pragma once

#include <stdint.h>

// Lowest address for moved boot modules.
extern uint64_t mod_addr;

// The boot with the loader's options, read from its command line.
struct Loader_options;
void startup(Loader_options const &options);

class Boot_platform;

// What an entry path boots with.
struct Boot_entry
{
  // The platforms to choose from; the registry the linker collects when
  // null.
  Boot_platform *const *platforms = nullptr;
  Boot_platform *const *platforms_end = nullptr;
  // The loader's image-info record, where the image was loaded and how far
  // its memory image reaches; the loader's own when null.
  uint8_t *image_info = nullptr;
  uint64_t load_addr = 0;
  uint64_t image_end = 0;
  // Called once the module information is taken in, before the boot
  // starts; may be null.
  void (*modules_found)(void *context) = nullptr;
  void *context = nullptr;
};

// The entry sequence of every entry path: the first platform that
// recognises the machine, the boot image's module information, then the
// boot with the loader's own command line, which also sets the boot's
// timing. Returns only if startup does.
void enter_boot(Boot_entry const &entry);
