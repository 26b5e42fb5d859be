#include "efi/efi_services.h"

constinit Efi_services efi{};

namespace {

EFI_GUID acpi20_guid = ACPI_20_TABLE_GUID;
EFI_GUID acpi10_guid = ACPI_TABLE_GUID;
// EFI_TCG2_PROTOCOL_GUID {607f766c-7455-42be-930b-e4d76db2720f}; gnu-efi
// has no TPM protocol.
EFI_GUID tcg2_guid = {0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};

} // namespace

namespace {

// The firmware's console, as the loader uses it before it has its own.
void firmware_print(EFI_SYSTEM_TABLE *st, char16_t const *text)
{
  uefi_call_wrapper(st->ConOut->OutputString, 2, st->ConOut, const_cast<CHAR16 *>(efi_text(text)));
}

bool has_configuration_table(EFI_SYSTEM_TABLE const *st, EFI_GUID const &guid)
{
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (__builtin_memcmp(&st->ConfigurationTable[i].VendorGuid, &guid, sizeof guid) == 0)
      return true;
  return false;
}

} // namespace

// The firmware library's own set-up (InitializeLib) is not needed: the
// loader prints its two firmware lines itself and looks up its tables in
// the system table. It would ask the firmware for variables, a Unicode
// collation protocol and the image's memory types first, about 35,000
// instructions of firmware code.
void Efi_services::init(EFI_HANDLE img, EFI_SYSTEM_TABLE *st)
{
  image = img;
  system_table = st;
  firmware_print(st, u"EFI Zo::Bootstrap\n\r");

  // Nothing depends on the root pointer; its absence is only reported.
  if (!has_configuration_table(st, acpi20_guid) && !has_configuration_table(st, acpi10_guid))
    firmware_print(st, u"No RSDP found in EFI system table\n\r");
}

Tcg2::Protocol *Efi_services::tcg2() const
{
  void *protocol = nullptr;
  EFI_STATUS const s = uefi_call_wrapper(system_table->BootServices->LocateProtocol, 3, &tcg2_guid,
                                         nullptr, &protocol);
  return s == EFI_SUCCESS ? static_cast<Tcg2::Protocol *>(protocol) : nullptr;
}
