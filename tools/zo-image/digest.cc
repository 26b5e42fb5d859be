#include "digest.h"

#include <openssl/evp.h>

namespace {

std::string hex_digest(EVP_MD const *md, uint8_t const *data, size_t size)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data, size, d, &len, md, nullptr);
  static char const digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

} // namespace

std::string md5_hex(uint8_t const *data, size_t size) { return hex_digest(EVP_md5(), data, size); }
std::string sha256_hex(uint8_t const *data, size_t size) { return hex_digest(EVP_sha256(), data, size); }
