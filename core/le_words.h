// Gauge words travel little-endian on the SMBus: low byte first. Every place that packs or
// unpacks one uses these two.
#pragma once

#include <cstdint>

// The word whose low byte is at bytes[0] and high byte at bytes[1].
constexpr uint16_t LoadWord(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Puts word at bytes[0] (low byte) and bytes[1] (high byte).
constexpr void StoreWord(uint8_t* bytes, uint16_t word) {
  bytes[0] = static_cast<uint8_t>(word & 0xFF);
  bytes[1] = static_cast<uint8_t>(word >> 8);
}
