#include "measured_boot/measure_boot.h"
#include "boot_modules/boot_image_area.h"
#include "console.h"
#include "measured_boot/tpm_log.h"
#include "panic.h"

#include <string.h>

namespace {

constinit Tpm_log *installed = nullptr;

Byte_view text_view(char const *s, uint64_t len)
{
  return {reinterpret_cast<uint8_t const *>(s), len};
}

} // namespace

Tpm_log *tpm_log() { return installed; }
void set_tpm_log(Tpm_log *log) { installed = log; }

void measure_boot(Tpm_log *tpm, char const *loader_cmdline, unsigned num_modules)
{
  if (!tpm)
    return;
  namespace Area = Boot_image_area;
  auto module_at = [](unsigned i) {
    return Measured_boot::Measured_module{
      text_view(Area::name(i), strlen(Area::name(i))),
      text_view(Area::cmdline(i), Area::cmdline_len(i)),
      Byte_view::at(Area::data_start(i), Area::size(i))};
  };
  Measured_boot::for_each_event(
    text_view(loader_cmdline, strlen(loader_cmdline)), num_modules, module_at,
    [tpm](Measured_boot::Event const &e) {
      if (uint64_t const status = tpm->extend(e))
        panic("The firmware refused to measure '%.*s' into PCR %u: status 0x%lx",
              static_cast<int>(e.text.len), e.text.bytes, e.pcr,
              static_cast<unsigned long>(status));
      return true;
    });
  kprintf("  Measured %u module%s into PCRs %u and %u\n", num_modules, num_modules == 1 ? "" : "s",
          Measured_boot::Cmdline_pcr, Measured_boot::Payload_pcr);
}
