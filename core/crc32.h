// CRC-32 as crc32(1) and zlib compute it (IEEE 802.3, reflected, ~0 in and out): the check
// value brennolt-image and the command line print for an image file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Feed it in pieces by passing the previous result.
inline uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0) {
  static constexpr std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
