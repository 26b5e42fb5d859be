/*
 * Replays the loader's measurements in software. The event walk hands each event to a callback,
 * which hashes its data once per bank and folds the digest into that bank's running PCR 8 or 9.
 * The final values and the events land in a Pcr_prediction, which the table and JSON printers only
 * format. Its vectors run parallel, indexed by bank.
 */
#include "pcr_prediction.h"
#include "digest.h"
#include "json_writer.h"
#include "text_output.h"

#include "boot_image/measured_events.h"

namespace {

using Digest = std::vector<uint8_t>;
using Hash = Digest (*)(uint8_t const *, size_t);

struct Bank
{
  char const *name;
  Hash hash;
};
// The order here fixes index b in the PCR vectors and in every event's digests.
Bank const banks[] = {{"sha1", sha1_digest}, {"sha256", sha256_digest}};

Byte_view text_view(std::string const &s)
{
  return {reinterpret_cast<uint8_t const *>(s.data()), s.size()};
}

} // namespace

Pcr_prediction predict_pcrs(Byte_view file, Boot_image::Read_area const &area)
{
  Pcr_prediction p;
  // PCR 8 and PCR 9 of each bank, all zero at the TPM's start.
  std::vector<Digest> pcr8, pcr9;
  for (Bank const &b : banks) {
    p.banks.push_back(b.name);
    // Hashing no bytes serves only to learn the digest's length: 20 zero bytes for SHA-1, 32 for
    // SHA-256.
    pcr8.emplace_back(b.hash(nullptr, 0).size(), 0);
    pcr9.emplace_back(b.hash(nullptr, 0).size(), 0);
  }
  // The name and command line are views into area's own strings, not copies, so area must outlive
  // the walk.
  auto module_at = [&](unsigned i) {
    Boot_image::Read_module const &m = area.modules[i];
    return Measured_boot::Measured_module{text_view(m.name), text_view(m.cmdline),
                                          file.sub(m.payload_offset, m.size)};
  };
  Measured_boot::for_each_event(
    text_view(area.cmdline), static_cast<unsigned>(area.modules.size()), module_at,
    [&](Measured_boot::Event const &e) {
      Predicted_event out;
      out.pcr = e.pcr;
      out.text.assign(e.text.bytes, e.text.len);
      for (size_t b = 0; b < p.banks.size(); ++b) {
        Hash const hash = banks[b].hash;
        Digest const d = hash(e.data.data(), e.data.size());
        // The extend: PCR = H(PCR || H(data)).
        Digest &pcr = e.pcr == Measured_boot::Cmdline_pcr ? pcr8[b] : pcr9[b];
        pcr.insert(pcr.end(), d.begin(), d.end());
        // The hash brings the value back to digest length, ready for the next event: for SHA-256,
        // 32 + 32 bytes become 32 again.
        pcr = hash(pcr.data(), pcr.size());
        out.digests.push_back(hex_text(d));
      }
      p.events.push_back(out);
      return true;
    });
  for (size_t b = 0; b < p.banks.size(); ++b) {
    p.pcr8.push_back(hex_text(pcr8[b]));
    p.pcr9.push_back(hex_text(pcr9[b]));
  }
  return p;
}

std::string pcr_table(Pcr_prediction const &p)
{
  std::string s = "PCRs 8 and 9 after the loader's measurements\npcr  bank    value\n";
  for (size_t b = 0; b < p.banks.size(); ++b) {
    // Both rows must fit, or snprintf cuts them: with 64 hex digits a row takes 78 characters, so
    // two and the terminator need 157.
    char line[160];
    snprintf(line, sizeof line, "  8  %-6s  %s\n  9  %-6s  %s\n", p.banks[b].c_str(),
             p.pcr8[b].c_str(), p.banks[b].c_str(), p.pcr9[b].c_str());
    s += line;
  }
  s += "\nevents (EV_IPL), in order\npcr  text\n";
  for (Predicted_event const &e : p.events)
    s += "  " + std::to_string(e.pcr) + "  " + printable(e.text) + "\n";
  return s;
}

void pcr_json(Json_writer &j, Pcr_prediction const &p)
{
  j.key("pcrs").begin_object();
  for (size_t b = 0; b < p.banks.size(); ++b)
    j.key(p.banks[b]).begin_object().member("8", p.pcr8[b]).member("9", p.pcr9[b]).end_object();
  j.end_object();
  j.key("events").begin_array();
  for (Predicted_event const &e : p.events) {
    j.begin_object().member("pcr", uint64_t{e.pcr}).member("type", "EV_IPL")
      .member("text", e.text);
    for (size_t b = 0; b < p.banks.size(); ++b)
      j.member(p.banks[b], e.digests[b]);
    j.end_object();
  }
  j.end_array();
}
