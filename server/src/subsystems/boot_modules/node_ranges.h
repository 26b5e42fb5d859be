// Which nodes a module belongs to: the "nodes" entry of its attribute block,
// a ':'-separated list of decimal nodes n and ranges a-b.
#pragma once

#include "lib/bytes.h"

#include <stdint.h>

// True if the module whose attribute entries are attrs (no data when it has
// no block) is selected for node.
bool selects_node(Byte_view attrs, unsigned node);

// The range test on the bytes of one "nodes" value.
bool nodes_value_selects(Byte_view value, unsigned node);
