#include "kernel_pages/kernel_options.h"
#include "console.h"
#include "kernel_pages/kip_strings.h"
#include "panic.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The options, each without the space that must stand before it. Their
// texts are held in the tables rather than pointed to, so the tables need
// no relocation at start.
constexpr size_t Option_text_max = 18;
struct Flag_option { char text[Option_text_max]; uint32_t bit; };

constexpr Flag_option flag_options[] = {
  {"-wait", ZO_KOPT_WAIT}, {"-serial_esc", ZO_KOPT_SERIAL_ESC}, {"-noserial", Kopt_noserial},
  {"-noscreen", ZO_KOPT_NOSCREEN}, {"-esc", ZO_KOPT_ESC}, {"-nokmon", ZO_KOPT_NOKMON},
  {"-nohlt", ZO_KOPT_NOHLT}, {"-apic", ZO_KOPT_APIC}, {"-loadcnt", ZO_KOPT_LOADCNT},
  {"-watchdog", ZO_KOPT_WATCHDOG}, {"-irq0", ZO_KOPT_IRQ0}, {"-nosfn", ZO_KOPT_NOSFN},
  {"-kmon_never_stop", ZO_KOPT_KMON_NEVER_STOP},
};

struct Value_option { char text[Option_text_max]; uint32_t bit; size_t field; };

constexpr Value_option value_options[] = {
  {"-kmemsize", ZO_KOPT_KMEMSIZE, zo_kernel_options_t::Kmemsize_off},
  {"-tbuf_entries", ZO_KOPT_TBUF_ENTRIES, zo_kernel_options_t::Tbuf_entries_off},
  {"-out_buf", ZO_KOPT_OUT_BUF, zo_kernel_options_t::Out_buf_off},
};
constexpr size_t Value_count = sizeof(value_options) / sizeof(value_options[0]);


// Where text ends when the command line at p begins with it; null
// otherwise.
char const *past(char const *p, char const *text)
{
  for (; *text; ++p, ++text)
    if (*p != *text)
      return nullptr;
  return p;
}

// The character right after a value option's name, when that is a
// separator; null otherwise (or when the name never occurred).
char const *value_at(char const *after_name)
{
  return after_name && (*after_name == ' ' || *after_name == '=') ? after_name + 1 : nullptr;
}

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char const placeholder_prefix[] = ZO_FEATURE_UTEST_OPTS;

} // namespace

void transfer_kernel_options(char const *cmdline, zo_kernel_options_t *kopt)
{
  if (!cmdline)
    return;

  // One pass over the line: every option begins with a dash, so only the
  // dashes are tried against the tables, those after a space against all
  // of them. A value option is read where its name first occurs.
  uint32_t bits = 0;
  char const *after_value_name[Value_count] = {};
  char const *after_kmon_cmd = nullptr;
  bool com_option = false;
  for (char const *p = strchr(cmdline, '-'); p; p = strchr(p + 1, '-')) {
    com_option = com_option || past(p, "-comport") || past(p, "-comspeed") || past(p, "-comirq");
    if (p == cmdline || p[-1] != ' ')
      continue;
    for (Flag_option const &o : flag_options)
      if (past(p, o.text))
        bits |= o.bit;
    for (size_t i = 0; i < Value_count; ++i)
      if (!after_value_name[i])
        after_value_name[i] = past(p, value_options[i].text);
    if (!after_kmon_cmd)
      after_kmon_cmd = past(p, "-kmon_cmd");
  }

  for (size_t i = 0; i < Value_count; ++i) {
    Value_option const &o = value_options[i];
    char const *v = value_at(after_value_name[i]);
    if (!v)
      continue;
    bits |= o.bit;
    bool const written
      = Byte_span(kopt->raw).put_le32(o.field, static_cast<uint32_t>(strtoll(v, nullptr, 0)));
    zo_assert(written);
  }

  if (char const *v = value_at(after_kmon_cmd)) {
    bits |= ZO_KOPT_KMON_CMD;
    Byte_span const dst = Byte_span(kopt->raw).sub(zo_kernel_options_t::Kmon_cmd_off,
                                                   zo_kernel_options_t::Kmon_cmd_len);
    size_t n = 0;
    for (; n < zo_kernel_options_t::Kmon_cmd_len - 1 && v[n] && v[n] != ' '; ++n)
      dst.data()[n] = static_cast<uint8_t>(v[n]);
    dst.data()[n] = 0;
  }

  kopt->or_flags(bits);

  if (com_option)
    kprintf("WARNING: Command line options -comport, -comspeed and -comirq\n"
            "         have been moved to bootstrap and are shared between\n"
            "         Tolvex and bootstrap now. Please remove them from\n"
            "         your Tolvex command line, they do not have an effect\n"
            "         there.\n");
}

void fill_feature_placeholders(zo_kernel_info_t *kip, char const *value)
{
  size_t n = 0;
  while (value[n] && !is_space(value[n]))
    ++n;

  size_t const prefix_len = sizeof(placeholder_prefix) - 1;
  for_each_kip_feature(kip, [&](char *s, size_t len) {
    if (len < prefix_len || memcmp(s, placeholder_prefix, prefix_len) != 0)
      return true;
    size_t const room = len - prefix_len;
    if (n > room)
      kprintf("Warning: %s argument too long for feature placeholder. Truncated to fit.\n",
              Utest_opts_option);
    memcpy(s + prefix_len, value, n < room ? n : room);
    return true;
  });
}
