#include "standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

void hold_closed_standard_streams()
{
  // In order: open() takes the lowest free number, the closed stream's.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
      open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
}

bool standard_output_written(std::string &error)
{
  // A write that failed before leaves the error flag and no errno; a
  // write of nothing still finds a descriptor that takes no writes.
  errno = 0;
  bool ok = fflush(stdout) == 0 && !ferror(stdout);
  int err = ok ? 0 : errno;
  if (!ok && !err && write(1, "", 0) < 0)
    err = errno;
  if (fclose(stdout) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok)
    return true;
  error = std::string("cannot write standard output: ") + strerror(err ? err : EIO);
  return false;
}
