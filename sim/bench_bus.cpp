/*
 * Passes each transfer to the gauge model unchanged, or answers false when there is no gauge.
 * After each Write it saves the gauge's data flash image to the state file, but only when the
 * flash generation has moved since the last successful save. UnplugAfter builds a counting hook
 * the bridge asks before each transaction.
 */
#include "sim/bench_bus.h"

#include <utility>

#include "sim/bench_state.h"

// Starting from the gauge's current generation means the flash as loaded is not written straight
// back; with no gauge the generation stays 0 and KeepFlash is never reached.
BenchBus::BenchBus(GaugeModel* gauge, std::string stateFile)
    : gauge_(gauge),
      stateFile_(std::move(stateFile)),
      savedGeneration_(gauge != nullptr ? gauge->DataFlashGeneration() : 0) {}

bool BenchBus::Write(uint8_t address, const std::vector<uint8_t>& bytes) {
  if (gauge_ == nullptr) return false;
  const bool acknowledged = gauge_->Write(address, bytes);
  // Runs even when the write was not acknowledged, since a refused write may still have changed
  // the flash.
  KeepFlash();
  return acknowledged;
}

bool BenchBus::WriteRead(uint8_t address, const std::vector<uint8_t>& target, size_t length,
                         std::vector<uint8_t>& out) {
  return gauge_ != nullptr && gauge_->WriteRead(address, target, length, out);
}

bool BenchBus::Read(uint8_t address, size_t length, std::vector<uint8_t>& out) {
  return gauge_ != nullptr && gauge_->Read(address, length, out);
}

void BenchBus::KeepFlash() {
  if (stateFile_.empty() || gauge_->DataFlashGeneration() == savedGeneration_) return;
  // A failed save is tried again after the next change; the bench has no screen of its own
  // to report it on.
  if (SaveImage(stateFile_, gauge_->DataFlash())) {
    savedGeneration_ = gauge_->DataFlashGeneration();
  }
}

// Each call counts one transaction: with transactions = 2 the calls return true, true, false,
// false and so on.
std::function<bool()> UnplugAfter(uint64_t transactions) {
  return [transactions, taken = uint64_t{0}]() mutable { return ++taken <= transactions; };
}
