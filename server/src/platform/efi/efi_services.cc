/*
 * Keeps the firmware's handles in the global efi and finds its tables and protocols by GUID. init
 * must run before tcg2 and the EFI console, which both go through system_table.
 */
#include "efi/efi_services.h"

constinit Efi_services efi{};

namespace {

EFI_GUID acpi20_guid = ACPI_20_TABLE_GUID;
EFI_GUID acpi10_guid = ACPI_TABLE_GUID;
// EFI_TCG2_PROTOCOL_GUID {607f766c-7455-42be-930b-e4d76db2720f}; gnu-efi
// has no TPM protocol.
EFI_GUID tcg2_guid = {0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};

} // namespace

void Efi_services::init(EFI_HANDLE img, EFI_SYSTEM_TABLE *st)
{
  image = img;
  system_table = st;
  // Print and the table lookup below use library globals that this call sets.
  InitializeLib(img, st);
  Print(efi_text(u"EFI Zo::Bootstrap\n\r"));

  // Nothing depends on the root pointer; its absence is only reported.
  void *rsdp = nullptr;
  // The ACPI 1.0 entry is tried only when the 2.0 one is missing.
  if (LibGetSystemConfigurationTable(&acpi20_guid, &rsdp) != EFI_SUCCESS
      && LibGetSystemConfigurationTable(&acpi10_guid, &rsdp) != EFI_SUCCESS)
    Print(efi_text(u"No RSDP found in EFI system table\n\r"));
}

Tcg2::Protocol *Efi_services::tcg2() const
{
  void *protocol = nullptr;
  EFI_STATUS const s = uefi_call_wrapper(system_table->BootServices->LocateProtocol, 3, &tcg2_guid,
                                         nullptr, &protocol);
  return s == EFI_SUCCESS ? static_cast<Tcg2::Protocol *>(protocol) : nullptr;
}
