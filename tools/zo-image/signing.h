// Secure Boot signatures through Debian's sbsigntool: sbsign makes the
// Authenticode signature, sbverify checks it, sbattach removes it. The
// tools get every file as an inherited descriptor (/dev/fd/N), the key
// and certificate through pipes (or memory files where they are larger
// than a pipe holds), so the unlocked key never touches a disk
// and no path is opened twice; the signed image comes back through a pipe
// and is written by the output layer.
#pragma once

#include "output_file.h"

#include <stddef.h>
#include <stdint.h>
#include <string>

// A signing key and its certificate, read and checked before anything is
// written: the key unlocked (with the passphrase from a file when it has
// one) and matching the certificate.
class Signing_key
{
public:
  Signing_key() = default;
  Signing_key(Signing_key const &) = delete;
  Signing_key &operator=(Signing_key const &) = delete;
  ~Signing_key();

  // pass_file may be empty: the key must then be unprotected. pass_option
  // is the option that names the file, for the message when it is missing.
  bool load(std::string const &key_path, std::string const &cert_path,
            std::string const &pass_file, char const *pass_option, std::string &error);

  std::string const &key_pem() const { return _key_pem; }
  std::string const &cert_pem() const { return _cert_pem; }
  std::string const &subject() const { return _subject; }

private:
  std::string _key_pem, _cert_pem, _subject;
};

// A copy of size bytes in an anonymous file, for the tools, which read and
// write files: its descriptor, or -1 with error set.
int memory_file(uint8_t const *data, size_t size, std::string &error);

// Writes the image open at image_fd, signed with key, to out.
bool sign_image(int image_fd, Signing_key const &key, Output_file &out, std::string &error);

// Removes every signature from the image open at fd, in place.
bool strip_signatures(int fd, std::string &error);

// False with a reason when cert_path holds no PEM certificate.
bool check_certificate(std::string const &cert_path, std::string &error);

// True when a signature of the image open at image_fd verifies with the
// certificate at cert_path (PEM) and covers the image as it is.
bool verify_signature(int image_fd, std::string const &cert_path, std::string &error);
