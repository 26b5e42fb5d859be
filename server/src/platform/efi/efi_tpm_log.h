// The TPM event log over the firmware's TCG2 protocol: each event becomes
// one HashLogExtendEvent call, the event record built in a buffer of the
// loader's (no firmware allocation).
#pragma once

#include "efi/tcg2_protocol.h"
#include "measured_boot/tpm_log.h"

class Efi_tpm_log : public Tpm_log
{
public:
  constexpr Efi_tpm_log() = default;
  constexpr explicit Efi_tpm_log(Tcg2::Protocol *protocol) : _protocol(protocol) {}

  uint64_t extend(Measured_boot::Event const &e) override;

private:
  Tcg2::Protocol *_protocol = nullptr;
};

// EFI_TCG2_EVENT for e into buf; its size, 0 when buf is too small.
size_t tcg2_event_record(Byte_span buf, Measured_boot::Event const &e);
