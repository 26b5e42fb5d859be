// A loader image shaped like ours, for the image builder's tests and fuzz
// seeds: the PE header at 0 inside .text, .data last and ending at
// SizeOfImage, the image-info record in .data, the file exactly as long as
// the image (12 KiB).
#pragma once

#include <stdint.h>
#include <vector>

inline constexpr uint64_t Loader_stub_record = 0x2468;  // file offset of the record
inline constexpr uint64_t Loader_stub_size = 0x3000;

std::vector<uint8_t> loader_stub(bool with_record = true);
