// The firmware's TPM 2.0 protocol (EFI_TCG2_PROTOCOL), as far as the loader
// calls it: the function table and the event record that
// HashLogExtendEvent logs (its GUID stands with the loader's other GUIDs, in
// efi_services.cc). Written from the protocol's definition, independent of
// gnu-efi, which has no TPM protocol.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Tcg2 {

using Status = uint64_t;

// The function table in the protocol's order; the loader calls only
// hash_log_extend_event. Every entry takes the protocol itself first.
struct Protocol
{
  Status (*get_capability)(Protocol *self, void *capability);
  Status (*get_event_log)(Protocol *self, uint32_t format, uint64_t *location,
                          uint64_t *last_entry, uint8_t *truncated);
  Status (*hash_log_extend_event)(Protocol *self, uint64_t flags, uint64_t data,
                                  uint64_t data_len, void *event);
  Status (*submit_command)(Protocol *self, uint32_t in_size, uint8_t *in, uint32_t out_size,
                           uint8_t *out);
  Status (*get_active_pcr_banks)(Protocol *self, uint32_t *banks);
  Status (*set_active_pcr_banks)(Protocol *self, uint32_t banks);
  Status (*get_result_of_set_active_pcr_banks)(Protocol *self, uint32_t *operation,
                                               uint32_t *response);
};
static_assert(offsetof(Protocol, hash_log_extend_event) == 16);
static_assert(sizeof(Protocol) == 7 * 8);

// EFI_TCG2_EVENT, packed: Size (of the whole record), then the header
// (HeaderSize, HeaderVersion, PCRIndex, EventType), then the event data.
namespace Event {
enum : size_t {
  Size_off = 0,
  Header_size_off = 4,
  Header_version_off = 8,
  Pcr_index_off = 10,
  Event_type_off = 14,
  Data_off = 18,
  Header_size = Data_off - Header_size_off,
};
static_assert(Header_size == 14);
enum : uint16_t { Header_version = 1 };
} // namespace Event

} // namespace Tcg2
