// Entry from the firmware: gnu-efi's start-up code has relocated the image
// and calls efi_main with the image handle and the system table.
#include "boot_modules.h"
#include "boot_platform.h"
#include "efi/efi_services.h"
#include "runtime/static_init.h"
#include "startup.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table)
{
  run_static_constructors();
  efi.init(image, system_table);
  select_platform();
  init_modules_infos();
  startup(loader_cmdline());
  return EFI_SUCCESS;
}
