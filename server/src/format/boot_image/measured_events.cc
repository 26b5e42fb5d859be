/*
 * Builds the event texts by appending pieces to a fixed buffer, where bytes that no longer fit are
 * dropped.
 */
#include "boot_image/measured_events.h"

namespace Measured_boot {

namespace {

constexpr char Prefix[] = "zo: ";
constexpr char Cmdline_suffix[] = " command line";

class Text_writer
{
public:
  explicit Text_writer(Event_text &t) : _t(t) { _t.len = 0; }

  void put(char const *s, size_t n)
  {
    size_t const room = Event_text_max - _t.len;
    size_t const k = n < room ? n : room;
    for (size_t i = 0; i < k; ++i)
      _t.bytes[_t.len + i] = s[i];
    _t.len += k;
  }
  // N counts a literal's NUL, which stays out of the text.
  template <size_t N>
  void put(char const (&s)[N]) { put(s, N - 1); }

private:
  Event_text &_t;
};

} // namespace

Event_text loader_cmdline_text()
{
  Event_text t;
  Text_writer w(t);
  w.put(Prefix);
  w.put("loader command line");
  return t;
}

Event_text module_text(Byte_view name, bool cmdline)
{
  // The prefix takes 4 bytes and the suffix 13, so of the 128 a name gets at most 111 with the
  // suffix and 124 without.
  size_t const fixed = sizeof(Prefix) - 1 + (cmdline ? sizeof(Cmdline_suffix) - 1 : 0);
  size_t const room = Event_text_max - fixed;
  size_t const n = name.size() < room ? name.size() : room;
  Event_text t;
  Text_writer w(t);
  w.put(Prefix);
  w.put(reinterpret_cast<char const *>(name.data()), n);
  if (cmdline)
    w.put(Cmdline_suffix);
  return t;
}

} // namespace Measured_boot
