#include "efi/efi_services.h"

constinit Efi_services efi{};

namespace {

EFI_GUID acpi20_guid = ACPI_20_TABLE_GUID;
EFI_GUID acpi10_guid = ACPI_TABLE_GUID;

} // namespace

void Efi_services::init(EFI_HANDLE img, EFI_SYSTEM_TABLE *st)
{
  image = img;
  system_table = st;
  InitializeLib(img, st);
  Print(efi_text(u"EFI Zo::Bootstrap\n\r"));

  // Nothing depends on the root pointer; its absence is only reported.
  void *rsdp = nullptr;
  if (LibGetSystemConfigurationTable(&acpi20_guid, &rsdp) != EFI_SUCCESS
      && LibGetSystemConfigurationTable(&acpi10_guid, &rsdp) != EFI_SUCCESS)
    Print(efi_text(u"No RSDP found in EFI system table\n\r"));
}
