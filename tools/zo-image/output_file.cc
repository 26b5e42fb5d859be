#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string cannot_write(std::string const &path, int err)
{
  return "cannot write '" + path + "': " + strerror(err);
}

mode_t default_mode()
{
  mode_t const mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

} // namespace

Output_file::~Output_file()
{
  if (_fd >= 0)
    close(_fd);
  if (!_temp.empty())
    unlink(_temp.c_str());
}

bool Output_file::create(std::string const &path, std::string &error)
{
  _path = path;
  size_t const slash = path.find_last_of('/');
  std::string const folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmpl = folder + "." + name + ".XXXXXX";
  // mkostemp creates with O_EXCL: a file or link of that name is never
  // opened, and the name is not guessable in advance.
  int const fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    error = cannot_write(path, errno);
    return false;
  }
  _fd = fd;
  _temp = tmpl;
  if (fchmod(fd, default_mode()) != 0) {
    error = cannot_write(path, errno);
    return false;
  }
  return true;
}

bool Output_file::failed(int err)
{
  if (!_error)
    _error = err ? err : EIO;
  return false;
}

bool Output_file::write(void const *data, size_t size)
{
  if (_error)
    return false;
  for (uint8_t const *b = static_cast<uint8_t const *>(data); size;) {
    ssize_t const w = ::write(_fd, b, size);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return failed(w < 0 ? errno : ENOSPC);
    b += w;
    size -= static_cast<size_t>(w);
    _written += static_cast<uint64_t>(w);
  }
  return true;
}

bool Output_file::write_zeros(uint64_t size)
{
  static uint8_t const zeros[4096] = {};
  while (size) {
    size_t const n = size < sizeof(zeros) ? static_cast<size_t>(size) : sizeof(zeros);
    if (!write(zeros, n))
      return false;
    size -= n;
  }
  return true;
}

bool Output_file::write_file(int in_fd, void const *data, size_t size)
{
  if (_error)
    return false;
  loff_t from = 0;
  size_t left = size;
  while (in_fd >= 0 && left) {
    ssize_t const n = copy_file_range(in_fd, &from, _fd, nullptr, left, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    left -= static_cast<size_t>(n);
    _written += static_cast<uint64_t>(n);
  }
  return write(static_cast<uint8_t const *>(data) + (size - left), left);
}

bool Output_file::check(std::string &error) const
{
  if (_error)
    error = cannot_write(_path, _error);
  return _error == 0;
}

bool Output_file::commit(std::string &error)
{
  int const fd = _fd;
  _fd = -1;
  if (close(fd) != 0)
    failed(errno);
  if (!_error && rename(_temp.c_str(), _path.c_str()) != 0)
    failed(errno);
  if (_error) {
    error = cannot_write(_path, _error);
    return false;
  }
  _temp.clear();
  return true;
}
