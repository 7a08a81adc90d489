// A misbehaving bridge and bus for the campaign of seeded sessions: each SMBus transfer the
// simulated CP2112 takes meets, with a set chance, one fault drawn from a seeded plan, so the
// same seed and the same session give the same faults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

enum class ChaosFault : uint8_t {
  AddressNack,         // the address is not acknowledged (after the chip's retries)
  ArbitrationLost,     // the transfer fails, arbitration lost
  BusTimeout,          // the transfer fails, the bus not free
  BusyUntilCancelled,  // the transfer never ends until the host cancels it
  StatusDelayed,       // the transfer's first status answer comes 50-4000 ms late
  StatusRepeated,      // the transfer's first status answer comes twice
  StatusLost,          // the transfer's first status answer never comes
  ReadDataLost,        // the first data response of a read never comes
  ReadDataShort,       // the first data response of a read carries fewer bytes, the rest lost
  ReadDataFlipped,     // one or two bits of a read's data flipped
  OutputLost,          // the host's next output report after the request never arrives
  RowWriteDropped,     // a flash row write acknowledged but not performed
  RowWriteFlipped,     // a flash row write landing with one bit flipped
  BridgeGone,          // the bridge vanishes at the request
};
constexpr size_t kChaosFaultKinds = 14;

// "address-nack", "status-lost", ...
const char* ChaosFaultName(ChaosFault fault);

class ChaosPlan {
 public:
  // permille: the chance in 1000 that a transfer meets a fault (0 to 1000).
  ChaosPlan(uint64_t seed, uint32_t permille);

  // The fault of the transfer just taken, if any: read (data comes back) and rowWrite (a
  // write of a whole flash row) say which kinds can apply to it.
  std::optional<ChaosFault> Draw(bool read, bool rowWrite);
  // A number below n (n > 0), from the same plan: where a fault lands, how late, which bit.
  uint32_t Below(uint32_t n);

  const std::array<uint64_t, kChaosFaultKinds>& Injected() const { return injected_; }
  // "faults=N address-nack=N ..." with every kind.
  std::string CountsText() const;

 private:
  uint64_t Next();

  uint64_t state_;
  uint32_t permille_;
  std::array<uint64_t, kChaosFaultKinds> injected_{};
};
