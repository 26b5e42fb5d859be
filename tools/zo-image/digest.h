// The digests zo-image stores and shows, as lowercase hexadecimal text.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

std::string md5_hex(uint8_t const *data, size_t size);
std::string sha256_hex(uint8_t const *data, size_t size);
