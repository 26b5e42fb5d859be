// The digests zo-image stores and shows, as lowercase hexadecimal text.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "lib/bytes.h"

std::string md5_hex(uint8_t const *data, size_t size);
// The MD5 digest of each input, in the inputs' order, taken side by side:
// a thread for each core this process may run on, no more than there are
// inputs (where no thread can be started, one after the other).
std::vector<std::string> md5_hex_each(std::vector<Byte_view> const &inputs);
std::string sha256_hex(uint8_t const *data, size_t size);

// Raw digests, for what is hashed again (a PCR's extend).
std::vector<uint8_t> sha1_digest(uint8_t const *data, size_t size);
std::vector<uint8_t> sha256_digest(uint8_t const *data, size_t size);
std::string hex_text(std::vector<uint8_t> const &bytes);
