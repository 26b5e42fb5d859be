/*
 * Unpacks the info page's memory descriptors into a table, answers range queries from it, and
 * looks up module entries. The queries find nothing until read_descriptors has run, and the
 * lookups need mbi and mods_count, which kernel_main sets first.
 */
#include "handover.h"

#include "pages.h"

enum { MAX_DESC = (4096 - KIP_MD_AT) / 16 };
struct Desc descs[MAX_DESC];
unsigned ndesc;

/* Appends at ndesc without resetting it, so it is meant to run once. */
void read_descriptors(void)
{
  uint32_t const off = kip_image.info.md_offset;
  for (unsigned i = 0; off + 16 * (i + 1) <= 4096; ++i) {
    zo_memory_descriptor const *d = (zo_memory_descriptor const *)(kip_page + off) + i;
    if (!d->first && !d->last)
      break;
    descs[ndesc].first = ZO_MD_START(*d);
    descs[ndesc].last = ZO_MD_LAST(*d);
    descs[ndesc].type = ZO_MD_TYPE(*d);
    descs[ndesc].sub = ZO_MD_SUB_TYPE(*d);
    ++ndesc;
  }
}

int covered(uint64_t first, uint64_t last, unsigned type, int sub)
{
  for (unsigned i = 0; i < ndesc; ++i) {
    struct Desc const *d = &descs[i];
    /* Type 0 skips RAM and accepts the rest. A range that spans two adjoining descriptors does not
       count as covered. */
    if (type ? d->type != type : d->type == ZO_MD_RAM)
      continue;
    if (sub >= 0 && d->sub != (unsigned)sub)
      continue;
    if (d->first <= first && last <= d->last)
      return 1;
  }
  return 0;
}

int used_at(uint64_t a)
{
  for (unsigned i = 0; i < ndesc; ++i)
    if (descs[i].type != ZO_MD_RAM && descs[i].first <= a && a <= descs[i].last)
      return 1;
  return 0;
}

zoutil_zomod_info const *mbi;
uint32_t mods_count;

zoutil_zomod_entry const *entry_at(unsigned i)
{
  return (zoutil_zomod_entry const *)mbi->mods + i;
}

char const *entry_cmdline(zoutil_zomod_entry const *e) { return (char const *)e->cmdline; }

zoutil_zomod_entry const *find_kind(unsigned kind)
{
  for (unsigned i = 0; i < mods_count; ++i)
    if (entry_at(i)->flags == kind)
      return entry_at(i);
  return 0;
}
