/*
 * Drives the sbsigntool programs as child processes, and uses OpenSSL to read the PEM key and
 * certificate and encode them again. A Signing_key is loaded first; sign_image then turns its PEM
 * texts into descriptors with source_holding, and run_tool starts the program, collects its output
 * and reports its exit status. strip_signatures and verify_signature go through run_tool too, so
 * the order of the descriptors handed to it must match the /dev/fd numbers in the arguments. The
 * public functions report failure as false, or -1 from memory_file, with the reason in error.
 */
#include "signing.h"

#include "file_map.h"
#include "image_reader.h"
#include "openssl_handles.h"
#include "pe_signature.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

extern char **environ;

namespace {

// A descriptor that closes itself.
struct Fd
{
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // The source is left at -1, so its destructor closes nothing: a vector of Fd that grows moves
  // its elements and must not close the descriptors it still holds.
  Fd(Fd &&o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd(Fd const &) = delete;
  Fd &operator=(Fd const &) = delete;
  ~Fd() { reset(); }
  void reset()
  {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
};

std::string bio_text(BIO *bio)
{
  char *p = nullptr;
  long const n = BIO_get_mem_data(bio, &p);
  return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

struct Passphrase
{
  // Null when no passphrase file was named; an empty file gives a pointer to an empty string
  // instead, and load words its message by that difference.
  std::string const *text;
  bool asked = false;
};

// OpenSSL calls this only for an encrypted key. asked is set before anything can fail, so load can
// tell a locked key from a file that holds no key. A passphrase longer than the buffer is refused,
// not cut; the returned length stands in for a terminator.
int give_passphrase(char *buf, int size, int, void *user)
{
  Passphrase *const p = static_cast<Passphrase *>(user);
  p->asked = true;
  if (!p->text || p->text->size() > static_cast<size_t>(size))
    return -1;
  memcpy(buf, p->text->data(), p->text->size());
  return static_cast<int>(p->text->size());
}

// The first line of a passphrase file, as OpenSSL's "file:" source reads it.
bool read_passphrase(std::string const &path, std::string &out, std::string &error)
{
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes, error))
    return false;
  out.assign(bytes.begin(), bytes.end());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // Cuts at the first CR or LF, so a file with either line ending gives the same passphrase:
  // "abc\r\nxyz" becomes "abc".
  size_t const end = out.find_first_of("\r\n");
  if (end != std::string::npos)
    out.resize(end);
  return true;
}

// A descriptor the child reads data from as a file: a pipe that already
// holds it, its write end closed, which saves a writer thread (keys and
// certificates are a few kilobytes); a memory file for what does not fit
// the pipe's buffer (a large certificate chain). Neither touches a disk.
bool source_holding(std::string const &data, Fd &read_end, std::string &error)
{
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  read_end.fd = p[0];
  // Closed on every return, which is what lets the reader see the end of the data.
  Fd const write_end(p[1]);
  int const capacity = fcntl(p[1], F_GETPIPE_SZ);
  // Nothing reads the pipe yet, so a write beyond its capacity would block for good. With a
  // capacity of 65536, 65535 bytes still go through the pipe and 65536 go to a memory file.
  if (capacity < 0 || data.size() >= static_cast<size_t>(capacity)) {
    read_end.reset();
    read_end.fd = memory_file(reinterpret_cast<uint8_t const *>(data.data()), data.size(), error);
    return read_end.fd >= 0;
  }
  for (size_t at = 0; at < data.size();) {
    ssize_t const n = write(p[1], data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = std::string("cannot fill a pipe: ") + strerror(errno);
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return true;
}

// What a tool printed, cut to the lines worth showing in one message.
std::string gist(std::string const &output)
{
  // Joins the non-empty lines with "; " and drops those that begin with "Signing Unsigned":
  // "a\n\nb\n" becomes "a; b".
  std::string s;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos)
      end = output.size();
    std::string const line = output.substr(start, end - start);
    if (!line.empty() && line.rfind("Signing Unsigned", 0) != 0)
      s += (s.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return s.empty() ? "no message" : s;
}

// Runs a tool of sbsigntool with the given descriptors as /dev/fd/3,
// /dev/fd/4, ... (in order), standard input empty, its messages collected.
// With a sink, one more descriptor follows: a pipe whose bytes go to the
// sink as the tool writes them, so that writing them fails, if it does,
// with our own message. status is the tool's exit status, or -1 when it
// ended otherwise.
bool run_tool(std::vector<std::string> const &args, std::vector<int> const &fds, int &status,
              std::string &output, std::string &error, Output_file *sink = nullptr)
{
  constexpr int First_fd = 3;
  Fd data_r, data_w;
  std::vector<int> passed = fds;
  if (sink) {
    int d[2];
    if (pipe2(d, O_CLOEXEC) != 0) {
      error = std::string("cannot make a pipe: ") + strerror(errno);
      return false;
    }
    data_r.fd = d[0];
    data_w.fd = d[1];
    passed.push_back(data_w.fd);
  }
  // Sources above every target, so that no dup2 lands on its own source
  // (which would leave close-on-exec set).
  std::vector<Fd> sources;
  // Signing passes four descriptors, so the duplicates start at 7 while the targets are 3 to 6.
  // dup2 clears close-on-exec on the targets alone, so the duplicates themselves close when the
  // tool starts.
  for (int fd : passed) {
    sources.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, First_fd + static_cast<int>(passed.size())));
    if (sources.back().fd < 0) {
      error = std::string("cannot pass a file to ") + args[0] + ": " + strerror(errno);
      return false;
    }
  }
  // One of our two copies of the data pipe's write end; the other is in sources and goes after the
  // spawn. While either stayed open, the loop below would never see the end of the data.
  data_w.reset();
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  Fd out_r(p[0]), out_w(p[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 2);
  for (size_t i = 0; i < sources.size(); ++i)
    posix_spawn_file_actions_adddup2(&fa, sources[i].fd, First_fd + static_cast<int>(i));
  std::vector<char *> argv;
  for (std::string const &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
  int const rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    error = "cannot run " + args[0] + ": " + strerror(rc)
            + (rc == ENOENT ? " (it comes with Debian's package sbsigntool)" : "");
    return false;
  }
  out_w.reset();
  sources.clear();

  // Messages and data as they come, until the tool has closed both.
  static char buf[65536];
  // Without a sink data_r.fd is -1, which poll ignores and the loop counts as already closed.
  pollfd polled[2] = {{out_r.fd, POLLIN, 0}, {data_r.fd, POLLIN, 0}};
  while (polled[0].fd >= 0 || polled[1].fd >= 0) {
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hangup included: what is left in the pipe is drained first,
      // and the read that returns 0 then retires the entry.
      if (polled[i].fd < 0 || !polled[i].revents)
        continue;
      ssize_t const n = read(polled[i].fd, buf, sizeof(buf));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        polled[i].fd = -1;
        continue;
      }
      // Messages are still read once output has reached 65536 bytes, but dropped, so a talkative
      // tool does not block on a full pipe. The size is tested before appending, so output can end
      // somewhat above that limit.
      if (i == 1)
        sink->write(buf, static_cast<size_t>(n));  // a failure is kept for its check()
      else if (output.size() < 65536)
        output.append(buf, static_cast<size_t>(n));
    }
  }
  // Reaped only after both pipes are drained: waiting first could hang on a tool that is itself
  // blocked writing to us. The result is true even when the tool failed, so callers must look at
  // status.
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
  status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return true;
}

// In a tool's arguments the number is the child's descriptor, counted from 3; strip_signatures
// also uses it to read one of our own.
std::string dev_fd(int n) { return "/dev/fd/" + std::to_string(n); }

// The first certificate of a PEM file.
std::unique_ptr<X509, X509_free_> read_certificate(std::string const &path, std::string &error)
{
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes, error))
    return nullptr;
  // The BIO reads straight from bytes without copying, so bytes has to outlive it.
  Bio const in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  std::unique_ptr<X509, X509_free_> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!cert)
    error = "'" + path + "' holds no PEM certificate";
  return cert;
}

// The certificate in PEM, as the signer tools read it.
bool certificate_pem(X509 *cert, std::string &pem)
{
  // Only the parsed certificate is written, so other text or further certificates in the caller's
  // file do not reach the tools.
  Bio const out(BIO_new(BIO_s_mem()));
  if (!out || !PEM_write_bio_X509(out.get(), cert)) {
    ERR_clear_error();
    return false;
  }
  pem = bio_text(out.get());
  return true;
}

} // namespace

Signing_key::~Signing_key()
{
  OPENSSL_cleanse(_key_pem.data(), _key_pem.size());
}

bool Signing_key::load(std::string const &key_path, std::string const &cert_path,
                       std::string const &pass_file, char const *pass_option,
                       std::string &error)
{
  // The members are assigned only once no step can fail any more, so a load that returns false
  // leaves them as they were.
  std::string pass;
  if (!pass_file.empty() && !read_passphrase(pass_file, pass, error))
    return false;
  std::vector<uint8_t> bytes;
  if (!read_file(key_path, bytes, error))
    return false;
  Passphrase ask{pass_file.empty() ? nullptr : &pass};
  std::unique_ptr<EVP_PKEY, Key_free> key;
  {
    // The inner scope ends the BIO before the bytes it points into are wiped.
    Bio const in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, give_passphrase, &ask));
  }
  // Wiped before key is tested, so that the failure paths below are covered as well.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  OPENSSL_cleanse(pass.data(), pass.size());
  ERR_clear_error();
  if (!key) {
    // A passphrase given for an unprotected key is never asked for and has no effect. If the
    // callback did not run and there is still no key, the file held none that could be read.
    if (ask.asked && !ask.text)
      error = "key '" + key_path + "' is protected by a passphrase: give it in a file ("
              + pass_option + " FILE)";
    else if (ask.asked)
      error = "cannot unlock key '" + key_path + "' with the passphrase from '" + pass_file + "'";
    else
      error = "'" + key_path + "' holds no PEM private key";
    return false;
  }

  std::unique_ptr<X509, X509_free_> const cert = read_certificate(cert_path, error);
  if (!cert)
    return false;
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    error = "key '" + key_path + "' does not belong to certificate '" + cert_path + "'";
    return false;
  }

  // Encoded without a cipher, since sbsign is given no passphrase; the destructor wipes the copy
  // kept in _key_pem.
  Bio const key_out(BIO_new(BIO_s_secmem()));
  if (!key_out
      || !PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
      || !certificate_pem(cert.get(), _cert_pem)) {
    ERR_clear_error();
    error = "cannot encode key '" + key_path + "' for the signer";
    return false;
  }
  _key_pem = bio_text(key_out.get());
  _subject = name_line(X509_get_subject_name(cert.get()));
  return true;
}

bool sign_image(int image_fd, Signing_key const &key, Output_file &out, std::string &error)
{
  // Key and certificate become descriptors 3 and 4 and the image 5; run_tool adds the sink's pipe
  // last, as 6, which is why --output names that one. out is not committed here: the caller does
  // that after success.
  Fd key_in, cert_in;
  if (!source_holding(key.key_pem(), key_in, error) || !source_holding(key.cert_pem(), cert_in, error))
    return false;
  int status = 0;
  std::string output;
  if (!run_tool({"sbsign", "--key", dev_fd(3), "--cert", dev_fd(4), "--output", dev_fd(6),
                 dev_fd(5)},
                {key_in.fd, cert_in.fd, image_fd}, status, output, error, &out))
    return false;
  // Our own write error says more than the signer's, which has none.
  if (!out.check(error))
    return false;
  if (status != 0) {
    error = "sbsign failed: " + gist(output);
    return false;
  }
  return true;
}

bool strip_signatures(int fd, std::string &error)
{
  // Reads the file afresh through its descriptor each time, so the second call sees what sbattach
  // changed.
  auto signatures = [&](Pe_signatures &sigs) {
    std::vector<uint8_t> bytes;
    if (!read_file(dev_fd(fd), bytes, error))
      return false;
    Parse_error const e = read_signatures(Byte_view(bytes.data(), bytes.size()), sigs);
    if (e)
      error = signature_error_message(e);
    return !e;
  };
  // The first reading fixes the number of runs: two signers mean two runs, none means no run and
  // success. fd must be writable, as sbattach changes the file behind it; sign passes a memory
  // copy.
  Pe_signatures sigs;
  if (!signatures(sigs))
    return false;
  // sbattach removes one signature per run.
  for (size_t i = 0; i < sigs.signers.size(); ++i) {
    int status = 0;
    std::string output;
    if (!run_tool({"sbattach", "--remove", dev_fd(3)}, {fd}, status, output, error))
      return false;
    if (status != 0) {
      error = "sbattach failed: " + gist(output);
      return false;
    }
  }
  // The result is read back because an exit status of 0 from each run does not show that no
  // signature is left.
  if (!signatures(sigs))
    return false;
  if (sigs.is_signed()) {
    error = "sbattach left a signature in place";
    return false;
  }
  return true;
}

int memory_file(uint8_t const *data, size_t size, std::string &error)
{
  int const fd = memfd_create("zo-image", MFD_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot make a memory file: ") + strerror(errno);
    return -1;
  }
  for (size_t at = 0; at < size;) {
    ssize_t const n = write(fd, data + at, size - at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a lack of space.
      error = std::string("cannot fill a memory file: ") + strerror(n < 0 ? errno : ENOSPC);
      close(fd);
      return -1;
    }
    at += static_cast<size_t>(n);
  }
  // The caller owns the descriptor. Its offset is at the end of the data, but on Linux opening
  // /dev/fd/N gives a file a new offset at 0, so the tools read from the start.
  return fd;
}

bool check_certificate(std::string const &cert_path, std::string &error)
{
  return read_certificate(cert_path, error) != nullptr;
}

bool verify_signature(int image_fd, std::string const &cert_path, std::string &error)
{
  std::unique_ptr<X509, X509_free_> const cert = read_certificate(cert_path, error);
  std::string pem;
  if (!cert)
    return false;
  if (!certificate_pem(cert.get(), pem)) {
    error = "cannot encode certificate '" + cert_path + "' for the checker";
    return false;
  }
  Fd cert_in;
  if (!source_holding(pem, cert_in, error))
    return false;
  int status = 0;
  std::string output;
  // The certificate is descriptor 3 and the image 4, in the order of the list.
  if (!run_tool({"sbverify", "--cert", dev_fd(3), dev_fd(4)}, {cert_in.fd, image_fd}, status,
                output, error))
    return false;
  if (status != 0) {
    error = "signature check with '" + cert_path + "' failed: " + gist(output);
    return false;
  }
  return true;
}
