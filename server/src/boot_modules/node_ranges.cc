/*
 * Decides whether a boot module is meant for a given node from the "nodes" attribute of its
 * record. A module without attribute block, without that attribute or with an empty value is meant
 * for every node.
 */
#include "boot_modules/node_ranges.h"
#include "boot_image/attributes.h"
#include "boot_image/mod_header.h"
#include "boot_modules/boot_image_area.h"
#include "boot_modules/node_range_reader.h"
#include "console.h"

bool nodes_value_selects(Byte_view value, unsigned node)
{
  Node_range_reader tokens(value);
  Node_range r;
  while (tokens.next(r)) {
    // Ranges are judged in order, so a match before the malformed one has already returned true.
    if (!r.valid) {
      kprintf("Invalid 'nodes' range: %.*s\n", static_cast<int>(r.token.size()),
              reinterpret_cast<char const *>(r.token.data()));
      return false;
    }
    // Both ends are inclusive.
    if (r.lo <= node && node <= r.hi)
      return true;
  }
  return false;
}

bool selects_node(uint64_t record, unsigned node)
{
  uint64_t const attr
    = record + Boot_image_area::le64(record + Mod_info::Attr_offset_off);
  Byte_view const block = Boot_image_area::from(attr);
  if (!Attributes::has_magic(block))
    return true;
  Attributes::Entry e;
  if (!Attributes::find(block.from(Attributes::Magic_len), "nodes", e))
    return true;
  return e.value.size() == 0 || nodes_value_selects(e.value, node);
}
