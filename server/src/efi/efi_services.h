// The loader's EFI state: the image handle and system table the firmware
// passed in, and the early set-up done with them.
#pragma once

#include "efi/efi.h"

struct Efi_services
{
  EFI_HANDLE image;
  EFI_SYSTEM_TABLE *system_table;

  void init(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table);
};

extern Efi_services efi;
