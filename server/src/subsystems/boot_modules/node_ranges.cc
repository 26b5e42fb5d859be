/*
 * Tests a node against a module's "nodes" list; a module without one belongs to every node.
 */
#include "boot_modules/node_ranges.h"
#include "boot_image/attributes.h"
#include "boot_modules/node_range_reader.h"
#include "console.h"

bool nodes_value_selects(Byte_view value, unsigned node)
{
  Node_range_reader tokens(value);
  Node_range r;
  while (tokens.next(r)) {
    // Tokens before a malformed one still count: "0:x" selects node 0, "x:0" selects none.
    if (!r.valid) {
      kprintf("Invalid 'nodes' range: %.*s\n", static_cast<int>(r.token.size()),
              reinterpret_cast<char const *>(r.token.data()));
      return false;
    }
    if (r.lo <= node && node <= r.hi)
      return true;
  }
  return false;
}

bool selects_node(Byte_view attrs, unsigned node)
{
  Attributes::Entry e;
  if (!attrs.data() || !Attributes::find(attrs, "nodes", e))
    return true;
  // The size is tested first because the reader would take an empty value as node 0 alone.
  return e.value.size() == 0 || nodes_value_selects(e.value, node);
}
