// Entry from the firmware: gnu-efi's start-up code has relocated the image
// and calls efi_main with the image handle and the system table.
#include "ARCH-arm64/machine/safe_ground.h"
#include "boot_timing.h"
#include "console.h"
#include "efi/efi_console.h"
#include "efi/efi_services.h"
#include "efi/efi_tpm_log.h"
#include "runtime/static_init.h"
#include "runtime/tls.h"
#include "startup.h"

namespace {

// The registered platforms and the loader's own record.
void boot() { enter_boot(Boot_entry{}); }

constinit Efi_tpm_log firmware_tpm{};

} // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table)
{
  Boot_timing::mark_entry();
  init_tls();
  run_static_constructors();
  efi.init(image, system_table);
  set_console(&efi_console);
  if (Tcg2::Protocol *const tcg2 = efi.tcg2()) {
    firmware_tpm = Efi_tpm_log(tcg2);
    set_tpm_log(&firmware_tpm);
  }
  // The firmware's console is not used after this point (the platform's
  // init replaces it before anything is printed), so the boot moves off
  // the firmware's stack, tables and vectors. Its TPM protocol alone is
  // called from there, right after the banner, before the loader writes
  // into any RAM it treats as free.
  run_on_safe_ground(boot);
  return EFI_SUCCESS;
}
