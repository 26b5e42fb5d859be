/*
 * Works out the build date, host, user and names recorded in an image and returns them as the list
 * of "zoi:" attributes. build_stamp runs first and settles the time and whether the build is
 * reproducible; image_attrs then reads that stamp and asks the system for host, user and full path
 * only when the build is not reproducible. The helpers fall back to a fixed word or the given path
 * when the system has no answer, so building the list reports no error.
 */
#include "image_attrs.h"
#include "hex_text.h"
#include "path_name.h"
#include "qemu_virt/virt_board.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

std::string host_name()
{
  // One byte is held back from gethostname and stays zero, so a name cut to fit still ends in a
  // NUL.
  char buf[256] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0)
    return "unknown";
  return buf;
}

std::string user_name()
{
  if (char const *u = getenv("USER"))
    if (*u)
      return u;
  if (passwd const *p = getpwuid(getuid()))
    return p->pw_name;
  return "unknown";
}

std::string iso_date(time_t t)
{
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string absolute(std::string const &p)
{
  char buf[PATH_MAX];
  // realpath fails for a path that does not exist; the path then stays as given, possibly
  // relative.
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

} // namespace

bool build_stamp(Build_stamp &s, std::string &error)
{
  char const *e = getenv("SOURCE_DATE_EPOCH");
  if (!e) {
    s.when = time(nullptr);
    s.reproducible = false;
    return true;
  }
  // Digits only, as the variable's definition has it: strtoull alone would
  // take " 1" and "+1".
  bool const digits = *e && strspn(e, "0123456789") == strlen(e);
  // strtoull leaves errno alone on success, so it is cleared here for the test below to see only
  // this call's overflow.
  errno = 0;
  unsigned long long const v = digits ? strtoull(e, nullptr, 10) : 0;
  // Up to the year 9999, which the date format can show.
  if (!digits || errno || v > 253402300799ull) {
    error = std::string("SOURCE_DATE_EPOCH is not a number of seconds: '") + e + "'";
    return false;
  }
  s.when = static_cast<time_t>(v);
  s.reproducible = true;
  return true;
}

std::vector<Boot_image::Attr> image_attrs(std::string const &out_path,
                                          std::string const &manifest_path,
                                          Build_stamp const &s)
{
  std::string const date = iso_date(s.when);
  std::string const host = s.reproducible ? "localhost" : host_name();
  std::string const user = s.reproducible ? "nobody" : user_name();
  std::string const name = base_name(out_path);
  std::string const url = s.reproducible ? base_name(manifest_path)
                                         : "file://" + absolute(manifest_path);
  return {
    {"zoi:PT", Virt_board::Platform_name},
    {"zoi:QEMUcmd", "zo-run " + name},
    {"zoi:creation-date", date},
    {"zoi:creation-host", host},
    {"zoi:creation-name", name},
    {"zoi:creation-user", user},
    {"zoi:info-url", url},
    {"zoi:loadaddr", "0x0"},
    {"zoi:modification-date", date},
    {"zoi:modification-host", host},
    {"zoi:modification-name", name},
    {"zoi:modification-user", user},
    {"zoi:rambase", hex_text(Virt_board::Ram_base)},
    {"zoi:uefi", "yes"},
  };
}
