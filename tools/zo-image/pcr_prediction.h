// The values PCRs 8 and 9 hold once the loader has measured a boot image,
// predicted from the image alone: the loader's list of events
// (boot_image/measured_events.h) over the records as zo-image reads them,
// each extended in software into a PCR that starts at zero, as PCRs 8 and
// 9 do when the TPM starts.
#pragma once

#include "area_reader.h"
#include "lib/bytes.h"

#include <string>
#include <vector>

struct Predicted_event
{
  unsigned pcr = 0;
  std::string text;
  std::vector<std::string> digests;  // of the measured data, one per bank
};

struct Pcr_prediction
{
  // The banks in this order; each bank's PCR 8 and PCR 9 as hexadecimal.
  std::vector<std::string> banks;
  std::vector<std::string> pcr8, pcr9;
  std::vector<Predicted_event> events;
};

class Json_writer;

// For the banks SHA-1 and SHA-256, named as TPM 2.0 names them.
Pcr_prediction predict_pcrs(Byte_view file, Boot_image::Read_area const &area);

// "PCR  bank    value" lines, then the events in order.
std::string pcr_table(Pcr_prediction const &p);
// "pcrs": {BANK: {"8": HEX, "9": HEX}}, "events": [{pcr, type, text, BANK: HEX}]
void pcr_json(Json_writer &j, Pcr_prediction const &p);
