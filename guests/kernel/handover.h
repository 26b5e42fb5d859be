// What the loader handed over, as the checks read it: the memory
// descriptors of the kernel info page and the module-information record.
#pragma once

#include "zo/boot_protocol.h"

#include <stdint.h>

struct Desc { uint64_t first, last; unsigned type, sub; };

extern struct Desc descs[];
extern unsigned ndesc;

// Reads the descriptors up to the first all-zero one or the page's end.
void read_descriptors(void);
// True if [first, last] lies in one descriptor of the type (sub-type
// ignored when sub < 0); type 0 means any used (non-RAM) type.
int covered(uint64_t first, uint64_t last, unsigned type, int sub);
// True if a used (non-RAM) descriptor holds a.
int used_at(uint64_t a);

extern zoutil_zomod_info const *mbi;
extern uint32_t mods_count;

zoutil_zomod_entry const *entry_at(unsigned i);
char const *entry_cmdline(zoutil_zomod_entry const *e);
// The first entry of the kind, or null.
zoutil_zomod_entry const *find_kind(unsigned kind);
