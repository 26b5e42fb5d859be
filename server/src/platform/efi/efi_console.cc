/*
 * Bridges the loader's byte console to the firmware's text protocols with a one-key buffer:
 * char_avail polls and parks a key in pending, get_char hands it out and clears it.
 */
#include "efi/efi_console.h"
#include "efi/efi_services.h"

constinit Efi_console efi_console;

bool Efi_console::char_avail()
{
  if (pending)
    return true;
  EFI_INPUT_KEY key;
  SIMPLE_INPUT_INTERFACE *in = efi.system_table->ConIn;
  // A key without a character, such as an arrow, yields 0 and is dropped as no input.
  pending = uefi_call_wrapper(in->ReadKeyStroke, 2, in, &key) == EFI_SUCCESS
            ? key.UnicodeChar : 0;
  return pending != 0;
}

int Efi_console::get_char(bool blocking)
{
  for (;;) {
    if (char_avail()) {
      int const c = pending;
      pending = 0;
      return c;
    }
    if (!blocking)
      return -1;
  }
}

int Efi_console::write(char const *bytes, size_t count, bool)
{
  SIMPLE_TEXT_OUTPUT_INTERFACE *out = efi.system_table->ConOut;
  for (size_t i = 0; i < count; ++i) {
    // Bytes read as Latin-1: each is its own UTF-16 code unit.
    CHAR16 text[2] = {static_cast<CHAR16>(static_cast<unsigned char>(bytes[i])), 0};
    uefi_call_wrapper(out->OutputString, 2, out, text);
  }
  return static_cast<int>(count);
}
