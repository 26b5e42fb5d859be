#include "file_map.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string cannot_read(std::string const &path, std::string const &why)
{
  return "cannot read '" + path + "': " + why;
}

// "4 GiB" for a limit of 4 GiB or 4 GiB - 1.
std::string size_text(uint64_t n)
{
  if ((n + 1) % (1ull << 20) == 0)
    ++n;
  if (n >= (1ull << 30) && n % (1ull << 30) == 0)
    return std::to_string(n >> 30) + " GiB";
  if (n >= (1ull << 20) && n % (1ull << 20) == 0)
    return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

// An open regular file of at most max_size bytes, or -1 with error set.
// O_NONBLOCK keeps a FIFO without writer from blocking the open; O_NOCTTY
// keeps a terminal from becoming ours.
int open_regular(std::string const &path, uint64_t max_size, struct stat &st,
                 std::string &error)
{
  int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = cannot_read(path, strerror(errno));
    return -1;
  }
  std::string why;
  if (fstat(fd, &st) != 0)
    why = strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (static_cast<uint64_t>(st.st_size) > max_size)
    why = "larger than " + size_text(max_size);
  if (!why.empty()) {
    close(fd);
    error = cannot_read(path, why);
    return -1;
  }
  return fd;
}

// size bytes from fd into out.
bool read_all(int fd, size_t size, std::vector<uint8_t> &out, std::string const &path,
              std::string &error)
{
  out.resize(size);
  size_t used = 0;
  while (used < size) {
    ssize_t const n = pread(fd, out.data() + used, size - used, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = cannot_read(path, strerror(errno));
      return false;
    }
    if (n == 0)
      break;  // it shrank while we read: what is there is what we take
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return true;
}

} // namespace

bool read_file(std::string const &path, std::vector<uint8_t> &out, std::string &error,
               uint64_t max_size)
{
  struct stat st;
  int const fd = open_regular(path, max_size, st, error);
  if (fd < 0)
    return false;
  bool const ok = read_all(fd, static_cast<size_t>(st.st_size), out, path, error);
  close(fd);
  return ok;
}

bool file_identity(std::string const &path, dev_t &dev, ino_t &ino)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

File_map::File_map(File_map &&o) noexcept
    : _map(o._map), _map_size(o._map_size), _fd(o._fd), _dev(o._dev), _ino(o._ino),
      _copy(std::move(o._copy))
{
  o._map = nullptr;
  o._map_size = 0;
  o._fd = -1;
}

File_map::~File_map()
{
  if (_map)
    munmap(_map, _map_size);
  if (_fd >= 0)
    close(_fd);
}

bool File_map::open(std::string const &path, std::string &error, uint64_t max_size,
                    Access access)
{
  struct stat st;
  int const fd = open_regular(path, max_size, st, error);
  if (fd < 0)
    return false;
  _dev = st.st_dev;
  _ino = st.st_ino;
  size_t const size = static_cast<size_t>(st.st_size);
  int const prot = access == Copy_on_write ? PROT_READ | PROT_WRITE : PROT_READ;
  void *const p = size ? mmap(nullptr, size, prot, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    bool const ok = read_all(fd, size, _copy, path, error);
    close(fd);
    return ok;
  }
  _fd = fd;
  _map = static_cast<uint8_t *>(p);
  _map_size = size;
  // Hashed front to back, then written front to back.
  madvise(p, _map_size, MADV_SEQUENTIAL);
  return true;
}
