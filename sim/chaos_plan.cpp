/*
 * Gives each fault kind its name and runs a seeded splitmix64 stream that decides, transfer by
 * transfer, whether a fault strikes and which one. Draw first rolls against the chance in 1000,
 * then picks among the kinds that fit the transfer and counts the pick. Below hands out further
 * numbers from the same stream, so the order of calls fixes every later outcome.
 */
#include "sim/chaos_plan.h"

#include <vector>

const char* ChaosFaultName(ChaosFault fault) {
  switch (fault) {
    case ChaosFault::AddressNack:
      return "address-nack";
    case ChaosFault::ArbitrationLost:
      return "arbitration-lost";
    case ChaosFault::BusTimeout:
      return "bus-timeout";
    case ChaosFault::BusyUntilCancelled:
      return "busy-until-cancelled";
    case ChaosFault::StatusDelayed:
      return "status-delayed";
    case ChaosFault::StatusRepeated:
      return "status-repeated";
    case ChaosFault::StatusLost:
      return "status-lost";
    case ChaosFault::ReadDataLost:
      return "read-data-lost";
    case ChaosFault::ReadDataShort:
      return "read-data-short";
    case ChaosFault::ReadDataFlipped:
      return "read-data-flipped";
    case ChaosFault::OutputLost:
      return "output-lost";
    case ChaosFault::RowWriteDropped:
      return "row-write-dropped";
    case ChaosFault::RowWriteFlipped:
      return "row-write-flipped";
    case ChaosFault::BridgeGone:
      return "bridge-gone";
  }
  // Reached only for a value outside the enumerators, such as an out-of-range cast.
  return "?";
}

ChaosPlan::ChaosPlan(uint64_t seed, uint32_t permille) : state_(seed), permille_(permille) {}

// splitmix64: the same numbers on every compiler and system, unlike the standard
// distributions.
uint64_t ChaosPlan::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t ChaosPlan::Below(uint32_t n) {
  // n must be above zero: Below(0) divides by zero.
  return static_cast<uint32_t>(Next() % n);
}

std::optional<ChaosFault> ChaosPlan::Draw(bool read, bool rowWrite) {
  // With permille 25, rolls 0 to 24 bring a fault, 2.5 percent; 0 never faults and 1000 always
  // does.
  if (Below(1000) >= permille_) return std::nullopt;
  // Nine kinds fit any transfer; a read adds three and a row write two, so a read chooses among
  // 12.
  std::vector<ChaosFault> kinds = {
      ChaosFault::AddressNack,        ChaosFault::ArbitrationLost, ChaosFault::BusTimeout,
      ChaosFault::BusyUntilCancelled, ChaosFault::StatusDelayed,   ChaosFault::StatusRepeated,
      ChaosFault::StatusLost,         ChaosFault::OutputLost,      ChaosFault::BridgeGone,
  };
  if (read) {
    kinds.insert(kinds.end(), {ChaosFault::ReadDataLost, ChaosFault::ReadDataShort,
                               ChaosFault::ReadDataFlipped});
  }
  if (rowWrite)
    kinds.insert(kinds.end(), {ChaosFault::RowWriteDropped, ChaosFault::RowWriteFlipped});
  const ChaosFault fault = kinds[Below(static_cast<uint32_t>(kinds.size()))];
  // The enum's value is the counter's index, the same order CountsText walks with
  // kChaosFaultKinds.
  ++injected_[static_cast<size_t>(fault)];
  return fault;
}

std::string ChaosPlan::CountsText() const {
  uint64_t total = 0;
  for (uint64_t n : injected_) total += n;
  std::string text = "faults=" + std::to_string(total);
  for (size_t i = 0; i < kChaosFaultKinds; ++i) {
    text += ' ';
    text += ChaosFaultName(static_cast<ChaosFault>(i));
    text += '=' + std::to_string(injected_[i]);
  }
  return text;
}
