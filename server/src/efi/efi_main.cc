// Entry from the firmware: gnu-efi's start-up code has relocated the image
// and calls efi_main with the image handle and the system table.
#include "ARCH-arm64/safe_ground.h"
#include "boot_timing.h"
#include "console.h"
#include "efi/efi_console.h"
#include "efi/efi_services.h"
#include "runtime/static_init.h"
#include "runtime/tls.h"
#include "startup.h"

namespace {

// The registered platforms and the loader's own record.
void boot() { enter_boot(Boot_entry{}); }

} // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table)
{
  Boot_timing::mark_entry();
  init_tls();
  run_static_constructors();
  efi.init(image, system_table);
  set_console(&efi_console);
  // The firmware is not called after this point (the platform's init
  // replaces its console before anything is printed), so the boot moves
  // off the firmware's stack, tables and vectors.
  run_on_safe_ground(boot);
  return EFI_SUCCESS;
}
