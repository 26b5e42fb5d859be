/*
 * Loads input files, by mapping where possible and by reading otherwise. File_map::open falls back
 * to read_file, and map_ then stays null, which is how data(), size() and the destructor tell the
 * two cases apart.
 */
#include "file_map.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string cannot_read(std::string const &path, int err)
{
  return "cannot read '" + path + "': " + strerror(err);
}

} // namespace

bool read_file(std::string const &path, std::vector<uint8_t> &out, std::string &error)
{
  int const fd = open(path.c_str(), O_RDONLY);
  // Builds the message and closes the descriptor on each failure path. errno arrives as an
  // argument, read before close can change it.
  auto failed = [&](int err) {
    error = cannot_read(path, err);
    if (fd >= 0)
      close(fd);
    return false;
  };
  if (fd < 0)
    return failed(errno);
  struct stat st;
  if (fstat(fd, &st) != 0)
    return failed(errno);
  if (S_ISDIR(st.st_mode))
    return failed(EISDIR);
  // Straight into the vector, sized from the file; it grows only if the
  // file does while it is read.
  out.resize(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 65536);
  size_t used = 0;
  for (;;) {
    // A full buffer must grow before the next read, since a read of zero bytes returns 0 and would
    // look like the end of the file. A 100-byte file grows to 200 here, reads 0 and is trimmed to
    // 100.
    if (used == out.size())
      out.resize(out.size() * 2);
    ssize_t const n = read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return failed(errno);
    }
    if (n == 0)
      break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  close(fd);
  return true;
}

// The source is emptied so that its destructor neither unmaps nor closes what now belongs to this
// object.
File_map::File_map(File_map &&o) noexcept
    : map_(o.map_), map_size_(o.map_size_), fd_(o.fd_), copy_(std::move(o.copy_))
{
  o.map_ = nullptr;
  o.map_size_ = 0;
  o.fd_ = -1;
}

File_map::~File_map()
{
  if (map_)
    munmap(const_cast<uint8_t *>(map_), map_size_);
  if (fd_ >= 0)
    close(fd_);
}

bool File_map::open(std::string const &path, std::string &error)
{
  int const fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = cannot_read(path, errno);
    return false;
  }
  struct stat st;
  bool const mappable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  void *const p = mappable ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                                  MAP_PRIVATE, fd, 0)
                           : MAP_FAILED;
  // Directories land here as well, and read_file refuses them with its own message.
  if (p == MAP_FAILED) {
    close(fd);
    return read_file(path, copy_, error);
  }
  fd_ = fd;
  map_ = static_cast<uint8_t const *>(p);
  map_size_ = static_cast<size_t>(st.st_size);
  // Hashed front to back, then written front to back.
  madvise(p, map_size_, MADV_SEQUENTIAL);
  return true;
}
