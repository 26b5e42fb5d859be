/*
 * Keeps one ordered log of reads and writes, which writes() and reads_of() later filter for a
 * test's checks.
 */
#include "fake_registers.h"
#include "ARCH-host/machine/host_state.h"

#include <stdio.h>

uint32_t Fake_registers::read32(unsigned reg) const
{
  uint32_t v;
  auto s = scripted.find(reg);
  if (s != scripted.end() && !s->second.empty()) {
    v = s->second.front();
    s->second.pop_front();
  } else {
    // A register never written or preset reads as 0, since the map inserts a zero entry.
    v = value[reg];
  }
  log.push_back({'r', reg, v});
  return v;
}

void Fake_registers::write32(unsigned reg, uint32_t v) const
{
  log.push_back({'w', reg, v});
  Host_state::record_mmio_write(addr(reg), v);
  value[reg] = v;
  // Runs last, so the callback can replace the value just stored or queue scripted reads.
  if (on_write)
    on_write(reg, v);
}

std::vector<Fake_registers::Access> Fake_registers::writes() const
{
  std::vector<Access> w;
  for (Access const &a : log)
    if (a.op == 'w')
      w.push_back(a);
  return w;
}

unsigned Fake_registers::reads_of(unsigned reg) const
{
  unsigned n = 0;
  for (Access const &a : log)
    n += a.op == 'r' && a.reg == reg;
  return n;
}

std::string to_string(Fake_registers::Access const &a)
{
  char buf[64];
  snprintf(buf, sizeof(buf), "%c %#x %#x", a.op, a.reg, a.value);
  return buf;
}
