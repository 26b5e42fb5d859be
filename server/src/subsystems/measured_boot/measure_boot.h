// The boot's measurements: the loader's command line and every boot
// module, as the records in the image hold them, extended into the TPM
// before anything moves. Without a TPM nothing happens and nothing is
// printed; a measurement the firmware refuses ends the boot.
#pragma once

class Tpm_log;

// Measures the loader's command line and the first num_modules modules of
// the boot-image area into tpm (nothing when tpm is nullptr), then prints
// "  Measured N modules into PCRs 8 and 9".
void measure_boot(Tpm_log *tpm, char const *loader_cmdline, unsigned num_modules);
