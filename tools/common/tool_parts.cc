#include "tool_parts.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

std::string folder_of(std::string const &path)
{
  size_t const slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string own_folder()
{
  char buf[PATH_MAX];
  ssize_t const n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return ".";
  buf[n] = 0;
  return folder_of(buf);
}

std::string parts_folder()
{
  std::string const own = own_folder();
  char *const zo_run = realpath((own + "/zo-run").c_str(), nullptr);
  if (!zo_run)
    return own;
  std::string const folder = folder_of(zo_run);
  free(zo_run);
  return folder;
}
