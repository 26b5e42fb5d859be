#include "efi/efi_tpm_log.h"
#include "arch.h"
#include "panic.h"

namespace {

// The record's fixed part and the longest event text.
constexpr size_t Record_max = size_t{Tcg2::Event::Data_off} + Measured_boot::Event_text_max;

struct Call
{
  Tcg2::Protocol *protocol;
  uint64_t data, len;
  uint8_t *record;
};

} // namespace

size_t tcg2_event_record(Byte_span buf, Measured_boot::Event const &e)
{
  using namespace Tcg2::Event;
  size_t const size = Data_off + e.text.len;
  if (size > buf.size())
    return 0;
  bool ok = buf.put_le32(Size_off, static_cast<uint32_t>(size))
            && buf.put_le32(Header_size_off, Header_size)
            && buf.put_le16(Header_version_off, Header_version)
            && buf.put_le32(Pcr_index_off, e.pcr)
            && buf.put_le32(Event_type_off, Measured_boot::Ev_ipl);
  for (size_t i = 0; ok && i < e.text.len; ++i)
    ok = buf.put_u8(Data_off + i, static_cast<uint8_t>(e.text.bytes[i]));
  return ok ? size : 0;
}

uint64_t Efi_tpm_log::extend(Measured_boot::Event const &e)
{
  alignas(8) uint8_t record[Record_max];
  size_t const size = tcg2_event_record(Byte_span(record), e);
  // The buffer holds the longest event text.
  zo_assert(size != 0);
  // A payload of no bytes is still an event: its digest is the empty
  // data's, and the firmware needs a place to hash from.
  static constexpr uint8_t nothing = 0;
  Call call{_protocol, e.data.size() ? e.data.addr() : reinterpret_cast<uint64_t>(&nothing),
            e.data.size(), record};
  return Arch::call_firmware(
    [](void *arg) -> uint64_t {
      Call const &c = *static_cast<Call *>(arg);
      return c.protocol->hash_log_extend_event(c.protocol, 0, c.data, c.len, c.record);
    },
    &call);
}
