// The SMBus of the bench between the simulated CP2112 and the pack: routes transfers to the
// gauge (or to nothing, with no-gauge), and writes the pack's data flash back to the state
// directory after every transfer that changed it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/gauge_model.h"
#include "sim/smbus_target.h"

class BenchBus : public SmbusTarget {
 public:
  // gauge nullptr: nothing answers. stateFile empty: nothing is kept.
  BenchBus(GaugeModel* gauge, std::string stateFile);

  bool Write(uint8_t address, const std::vector<uint8_t>& bytes) override;
  bool WriteRead(uint8_t address, const std::vector<uint8_t>& target, size_t length,
                 std::vector<uint8_t>& out) override;
  bool Read(uint8_t address, size_t length, std::vector<uint8_t>& out) override;

 private:
  void KeepFlash();

  GaugeModel* gauge_;
  std::string stateFile_;
  uint64_t savedGeneration_ = 0;
};

// The bridge's request hook for unplug-after=K: the first K SMBus transactions go through,
// the request of transaction K + 1 finds the bridge gone.
std::function<bool()> UnplugAfter(uint64_t transactions);
