#include "output_file.h"

#include "cleanup_on_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string cannot_write(std::string const &path, std::string const &why)
{
  return "cannot write '" + path + "': " + why;
}

std::string cannot_write(std::string const &path, int err)
{
  return cannot_write(path, strerror(err));
}

mode_t default_mode()
{
  mode_t const mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// "output 'X' is one of the inputs" when st is a file the command read.
bool is_input(struct stat const &st, std::string const &path, File_map const *replaces,
              std::string &error)
{
  if (replaces && st.st_dev == replaces->device() && st.st_ino == replaces->inode())
    return false;
  if (!input_named(st.st_dev, st.st_ino))
    return false;
  error = "output '" + path + "' is one of the inputs";
  return true;
}

} // namespace

Output_file::~Output_file()
{
  if (_fd >= 0 && _own_fd)
    close(_fd);
  if (!_temp.empty())
    unlink(_temp.c_str());
  keep_on_signal(_slot);
}

bool Output_file::create(std::string const &path, std::string &error, File_map const *replaces)
{
  _path = _target = path;
  struct stat st;
  // An input replaced in place is a file, whatever its name.
  if (path == "-" && !replaces) {
    if (fstat(1, &st) == 0 && S_ISREG(st.st_mode) && is_input(st, "-", nullptr, error))
      return false;
    if (isatty(1) && !_to_terminal) {
      error = cannot_write(path, "standard output is a terminal (--force writes there all the same)");
      return false;
    }
    _fd = 1;
    _own_fd = false;
    return true;
  }
  mode_t mode = default_mode();
  uid_t owner = geteuid();
  gid_t group = getegid();
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && replaces) {
      // Replaced in place through a link: the link's target is the input.
      char buf[PATH_MAX];
      if (!realpath(path.c_str(), buf)) {
        error = cannot_write(path, errno);
        return false;
      }
      _target = buf;
      if (lstat(_target.c_str(), &st) != 0) {
        error = cannot_write(path, errno);
        return false;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      error = cannot_write(path, EISDIR);
      return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      error = cannot_write(path, "it exists and is not a regular file");
      return false;
    }
    // A link is replaced, not written through; but one that leads to an
    // input means the input.
    struct stat target;
    if (stat(path.c_str(), &target) == 0 && is_input(target, path, replaces, error))
      return false;
    if (replaces && S_ISREG(st.st_mode)) {
      // The new file takes the old one's name only: its other names would
      // keep the old bytes.
      if (st.st_nlink > 1) {
        error = cannot_write(path, "it has " + std::to_string(st.st_nlink - 1)
                                     + " more name(s) (hard links) that would keep the old "
                                       "bytes; write to a new file with -o");
        return false;
      }
      // And it is the old one's owner's, readable by whom the old one
      // was and no more.
      mode = st.st_mode & 0777;
      owner = st.st_uid;
      group = st.st_gid;
    }
  }

  size_t const slash = _target.find_last_of('/');
  std::string const folder = slash == std::string::npos ? "" : _target.substr(0, slash + 1);
  // Short, so that any name the output may have leaves room for it.
  std::string tmpl = folder + ".zo-XXXXXX";
  // mkostemp creates with O_EXCL: a file or link of that name is never
  // opened, and the name is not guessable in advance. A signal that ends
  // the run removes the file, and none comes between its making and its
  // remembering.
  Signals_held const held;
  int const fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    error = cannot_write(path, errno);
    return false;
  }
  _fd = fd;
  _temp = tmpl;
  _slot = remove_on_signal(_temp, Removal::File);
  if ((owner != geteuid() || group != getegid()) && fchown(fd, owner, group) != 0) {
    error = cannot_write(path, "it belongs to " + std::to_string(owner) + ":"
                                 + std::to_string(group)
                                 + ", and a file of ours in its place could not: write to a new "
                                   "file with -o");
    return false;
  }
  if (fchmod(fd, mode) != 0) {
    error = cannot_write(path, errno);
    return false;
  }
  return true;
}

bool Output_file::create_in_memory(std::string const &path, std::string &error)
{
  _path = path;
  _fd = memfd_create("zo-image", MFD_CLOEXEC);
  if (_fd < 0) {
    error = cannot_write(path, std::string("cannot make a memory file: ") + strerror(errno));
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
    // Where the kernel cannot copy (a pipe, another file system) or the
    // file is too large, write() below says which.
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
  if (!_own_fd) {
    _fd = -1;
    return check(error);
  }
  int const fd = _fd;
  _fd = -1;
  if (close(fd) != 0)
    failed(errno);
  if (!_error && !_temp.empty() && rename(_temp.c_str(), _target.c_str()) != 0)
    failed(errno);
  if (_error) {
    error = cannot_write(_path, _error);
    return false;
  }
  keep_on_signal(_slot);
  _slot = -1;
  _temp.clear();
  return true;
}
