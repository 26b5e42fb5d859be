/*
 * Wraps OpenSSL's one-shot digest: raw_digest does the hashing, and the hexadecimal variants pass
 * its bytes through hex_text. md5_hex_each spreads many inputs over threads that share one counter
 * and one result vector.
 */
#include "digest.h"

#include <openssl/evp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace {

std::vector<uint8_t> raw_digest(EVP_MD const *md, uint8_t const *data, size_t size)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data, size, d, &len, md, nullptr);
  return std::vector<uint8_t>(d, d + len);
}

std::string hex_digest(EVP_MD const *md, uint8_t const *data, size_t size)
{
  return hex_text(raw_digest(md, data, size));
}

} // namespace

std::string hex_text(std::vector<uint8_t> const &bytes)
{
  static char const digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    // High half first: 0xa5 becomes "a5".
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::vector<uint8_t> sha1_digest(uint8_t const *data, size_t size)
{
  return raw_digest(EVP_sha1(), data, size);
}
std::vector<uint8_t> sha256_digest(uint8_t const *data, size_t size)
{
  return raw_digest(EVP_sha256(), data, size);
}

std::string md5_hex(uint8_t const *data, size_t size) { return hex_digest(EVP_md5(), data, size); }
std::string sha256_hex(uint8_t const *data, size_t size) { return hex_digest(EVP_sha256(), data, size); }

std::vector<std::string> md5_hex_each(std::vector<Byte_view> const &inputs)
{
  // Sized before the threads start, so each writes its own element without a lock and nothing
  // moves.
  std::vector<std::string> out(inputs.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add gives an index to one thread alone; a thread ends when its index is past the last
    // input.
    for (size_t i; (i = next.fetch_add(1)) < inputs.size();)
      out[i] = md5_hex(inputs[i].data(), inputs[i].size());
  };
  // The cores the process may use (taskset, a container's share), not all
  // of the machine's.
  cpu_set_t cpus;
  size_t cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  size_t const helpers = std::min(std::max<size_t>(cores, 1), inputs.size());
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too: 8 cores and 3 inputs start two threads. No
  // inputs start none.
  for (size_t t = 1; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (std::system_error const &) {
      break;  // the threads started so far and this one do the rest
    }
  }
  work();
  // The threads use this function's locals, so they must end before it returns.
  for (std::thread &t : threads)
    t.join();
  return out;
}
