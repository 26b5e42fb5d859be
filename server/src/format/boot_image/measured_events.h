// What a measured boot puts into the TPM, in which order and with which
// event text: the loader extends these events and zo-image predicts the
// PCRs from them, so both walk one list over the same records.
//
// The loader's own command line, then for each module in record order its
// command line into PCR 8 and its payload into PCR 9. A command line is
// measured without its NUL. Every event is an EV_IPL event whose data is
// the text "zo: loader command line", "zo: NAME command line" or
// "zo: NAME" (NAME being the module's name from its record), cut to
// Event_text_max bytes; the text is logged, not measured.
#pragma once

#include "lib/bytes.h"

#include <stddef.h>
#include <stdint.h>

namespace Measured_boot {

enum : unsigned { Cmdline_pcr = 8, Payload_pcr = 9 };
// The TCG event type of every event: code or data the boot loader loaded.
enum : uint32_t { Ev_ipl = 0xd };
enum : size_t { Event_text_max = 128 };

struct Event_text
{
  char bytes[Event_text_max];
  size_t len;

  Byte_view view() const { return {reinterpret_cast<uint8_t const *>(bytes), len}; }
};

Event_text loader_cmdline_text();
// "zo: NAME", or with cmdline "zo: NAME command line"; a long name is cut
// so that the suffix stays.
Event_text module_text(Byte_view name, bool cmdline);

struct Event
{
  unsigned pcr;
  Byte_view data;  // what is hashed and extended
  Event_text text;
};

// What of one module is measured.
struct Measured_module
{
  Byte_view name;
  Byte_view cmdline;
  Byte_view payload;
};

// The events in order: fn(Event const &) for each; it returns false to
// stop the walk. module_at(i) gives module i's fields. False when fn
// stopped it.
template <typename Module_at, typename Fn>
bool for_each_event(Byte_view loader_cmdline, unsigned count, Module_at module_at, Fn fn)
{
  if (!fn(Event{Cmdline_pcr, loader_cmdline, loader_cmdline_text()}))
    return false;
  for (unsigned i = 0; i < count; ++i) {
    Measured_module const m = module_at(i);
    if (!fn(Event{Cmdline_pcr, m.cmdline, module_text(m.name, true)})
        || !fn(Event{Payload_pcr, m.payload, module_text(m.name, false)}))
      return false;
  }
  return true;
}

} // namespace Measured_boot
