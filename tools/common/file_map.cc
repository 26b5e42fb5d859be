#include "file_map.h"

#include "cleanup_on_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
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

struct Input
{
  dev_t dev;
  ino_t ino;
  std::string path;
};

// Every file a command has read.
std::vector<Input> &inputs()
{
  static std::vector<Input> all;
  return all;
}

void remember_input(struct stat const &st, std::string const &path)
{
  if (!input_named(st.st_dev, st.st_ino))
    inputs().push_back({st.st_dev, st.st_ino, path});
}

// The mappings the SIGBUS handler knows: a mapped file that shrinks under
// us faults on the pages past its new end. Written only outside the
// handler, read inside it.
struct Watched
{
  uint8_t const *volatile begin;
  size_t volatile size;
  char const *volatile path;
};
constexpr int Max_watched = 256;  // the modules, the loader and the rest
Watched watched[Max_watched];

void say(char const *s)
{
  for (size_t n = strlen(s); n;) {
    ssize_t const w = write(2, s, n);
    if (w <= 0)
      return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void on_sigbus(int, siginfo_t *info, void *)
{
  uint8_t const *const at = static_cast<uint8_t const *>(info->si_addr);
  for (Watched const &w : watched) {
    uint8_t const *const begin = w.begin;
    if (begin && at >= begin && static_cast<size_t>(at - begin) < w.size) {
      say("zo-image: '");
      say(w.path);
      say("' changed while being read\n");
      remove_remembered();
      _exit(1);
    }
  }
  // Not one of ours: the default action, when the access is tried again.
  signal(SIGBUS, SIG_DFL);
}

int watch(uint8_t const *begin, size_t size, char const *path)
{
  static bool installed = false;
  if (!installed) {
    struct sigaction sa {};
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, nullptr);
    installed = true;
  }
  for (int i = 0; i < Max_watched; ++i)
    if (!watched[i].begin) {
      watched[i].path = path;
      watched[i].size = size;
      watched[i].begin = begin;
      return i;
    }
  return -1;
}

bool same_version(struct stat const &a, struct stat const &b)
{
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
         && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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
  remember_input(st, path);
  return fd;
}

// size bytes from fd into out, in pieces; a file that ends early or whose
// version changes meanwhile was changed while we read it.
bool read_all(int fd, struct stat const &before, std::vector<uint8_t> &out,
              std::string const &path, std::string &error)
{
  size_t const size = static_cast<size_t>(before.st_size);
  constexpr size_t Piece = 1 << 20;
  out.resize(size);
  size_t used = 0;
  while (used < size) {
    size_t const want = size - used < Piece ? size - used : Piece;
    ssize_t const n = pread(fd, out.data() + used, want, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = cannot_read(path, strerror(errno));
      return false;
    }
    if (n == 0) {
      error = changed_while_read(path);
      return false;
    }
    used += static_cast<size_t>(n);
  }
  struct stat after;
  if (fstat(fd, &after) != 0 || !same_version(before, after)) {
    error = changed_while_read(path);
    return false;
  }
  return true;
}

} // namespace

std::string changed_while_read(std::string const &path)
{
  return "'" + path + "' changed while being read";
}

char const *input_named(dev_t dev, ino_t ino)
{
  for (Input const &i : inputs())
    if (i.dev == dev && i.ino == ino)
      return i.path.c_str();
  return nullptr;
}

bool read_file(std::string const &path, std::vector<uint8_t> &out, std::string &error,
               uint64_t max_size)
{
  struct stat st;
  int const fd = open_regular(path, max_size, st, error);
  if (fd < 0)
    return false;
  bool const ok = read_all(fd, st, out, path, error);
  close(fd);
  return ok;
}

bool read_standard_input(std::vector<uint8_t> &out, std::string &error, uint64_t max_size)
{
  struct stat st;
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode))
    remember_input(st, "standard input");
  out.clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t const n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN) {
      // A descriptor some caller left non-blocking: wait until it has data.
      fd_set r;
      FD_ZERO(&r);
      FD_SET(0, &r);
      select(1, &r, nullptr, nullptr, nullptr);
      continue;
    }
    if (n < 0) {
      error = cannot_read("standard input", strerror(errno));
      return false;
    }
    if (n == 0)
      return true;
    if (out.size() + static_cast<size_t>(n) > max_size) {
      error = cannot_read("standard input", "larger than " + size_text(max_size));
      return false;
    }
    out.insert(out.end(), buf, buf + n);
  }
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
    : _map(o._map), _map_size(o._map_size), _fd(o._fd), _slot(o._slot), _stat(o._stat),
      _path(std::move(o._path)), _copy(std::move(o._copy))
{
  o._map = nullptr;
  o._map_size = 0;
  o._fd = -1;
  o._slot = -1;
  // The handler names the file by its path: point it at the new copy.
  if (_slot >= 0)
    watched[_slot].path = _path.c_str();
}

File_map::~File_map()
{
  if (_slot >= 0)
    watched[_slot].begin = nullptr;
  if (_map)
    munmap(_map, _map_size);
  if (_fd >= 0)
    close(_fd);
}

bool File_map::open(std::string const &path, std::string &error, uint64_t max_size,
                    Access access)
{
  int const fd = open_regular(path, max_size, _stat, error);
  if (fd < 0)
    return false;
  _path = path;
  size_t const size = static_cast<size_t>(_stat.st_size);
  int const prot = access == Copy_on_write ? PROT_READ | PROT_WRITE : PROT_READ;
  void *const p = size ? mmap(nullptr, size, prot, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    bool const ok = read_all(fd, _stat, _copy, path, error);
    close(fd);
    return ok;
  }
  _fd = fd;
  _map = static_cast<uint8_t *>(p);
  _map_size = size;
  _slot = watch(_map, _map_size, _path.c_str());
  // Hashed front to back, then written front to back.
  madvise(p, _map_size, MADV_SEQUENTIAL);
  return true;
}

bool File_map::unchanged(std::string &error) const
{
  // A copy was checked whole when it was read.
  struct stat now;
  if (_fd < 0 || fstat(_fd, &now) != 0 || same_version(_stat, now))
    return true;
  error = changed_while_read(_path);
  return false;
}
