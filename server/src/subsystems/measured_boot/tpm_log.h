// The TPM as the boot measures into it: the firmware's event log, which
// extends a PCR by an event's digests and records the event. The firmware
// entry installs one when the firmware offers a TPM; host tests install a
// fake.
#pragma once

#include "boot_image/measured_events.h"

#include <stdint.h>

class Tpm_log
{
public:
  virtual ~Tpm_log() = default;
  // Hashes e.data, extends e.pcr and logs the event; the firmware's
  // status, 0 when it did.
  virtual uint64_t extend(Measured_boot::Event const &e) = 0;
};

// The installed log; nullptr when the firmware offers no TPM.
Tpm_log *tpm_log();
void set_tpm_log(Tpm_log *log);
