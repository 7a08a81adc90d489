// An SMBus device behind the simulated CP2112. The bridge hands it whole transfers; it says
// whether it acknowledged and, for reads, what it sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SmbusTarget {
 public:
  virtual ~SmbusTarget() = default;

  // A write of bytes (command code first) to the 8-bit address. False: not acknowledged.
  virtual bool Write(uint8_t address, const std::vector<uint8_t>& bytes) = 0;
  // A write of the target-address bytes, repeated start, then a read of length bytes into
  // out (resized to length). False: not acknowledged; out is then ignored.
  virtual bool WriteRead(uint8_t address, const std::vector<uint8_t>& target, size_t length,
                         std::vector<uint8_t>& out) = 0;
  // A plain read of length bytes (Data Read Request). False: not acknowledged.
  virtual bool Read(uint8_t address, size_t length, std::vector<uint8_t>& out) = 0;
};
