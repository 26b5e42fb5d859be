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

Tcg2::Protocol *Efi_services::tcg2() const
{
  Tcg2::Guid const &g = Tcg2::Protocol_guid;
  EFI_GUID guid{g.data1, g.data2, g.data3, {}};
  for (unsigned i = 0; i < 8; ++i)
    guid.Data4[i] = g.data4[i];
  void *protocol = nullptr;
  EFI_STATUS const s = uefi_call_wrapper(system_table->BootServices->LocateProtocol, 3, &guid,
                                         nullptr, &protocol);
  return s == EFI_SUCCESS ? static_cast<Tcg2::Protocol *>(protocol) : nullptr;
}
