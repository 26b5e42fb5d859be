// gnu-efi's start-up code calls _relocate(load address, _DYNAMIC) before
// anything else; the loader's own stands in for the library's, which
// looked at every record's kind and took twice the instructions.
#include "image_relocation.h"

#include <efi.h>

extern "C" EFI_STATUS _relocate(long base, Image_relocation::Dyn const *dynamic)
{
  return Image_relocation::relocate(static_cast<uint64_t>(base), dynamic) ? EFI_SUCCESS
                                                                          : EFI_LOAD_ERROR;
}
