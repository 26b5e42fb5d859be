// gnu-efi's headers, made usable from C++.
#pragma once

extern "C" {
#include <efi.h>
#include <efilib.h>
}

// UTF-16 text for the firmware: gnu-efi's CHAR16 strings from u"" literals.
inline CHAR16 const *efi_text(char16_t const *s) { return reinterpret_cast<CHAR16 const *>(s); }
