// The loader's EFI state: the image handle and system table the firmware
// passed in, and the early set-up done with them.
#pragma once

#include "efi/efi.h"
#include "efi/tcg2_protocol.h"

struct Efi_services
{
  EFI_HANDLE image;
  EFI_SYSTEM_TABLE *system_table;

  void init(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table);
  // The firmware's TPM 2.0 protocol; nullptr when it offers none.
  Tcg2::Protocol *tcg2() const;
};

extern Efi_services efi;
