// The bq9000 gauge: firmware, calibration mode and its Boot ROM (version 0x9002), with an
// 8 KiB data flash and a 56 KiB program flash.
#pragma once

#include "sim/gauge_model.h"

constexpr size_t kBq9000DataFlashSize = 8192;
constexpr size_t kBq9000ProgramFlashSize = 57344;

class GaugeBq9000 : public GaugeModel {
 public:
  GaugeBq9000(GaugeRunMode mode, PackValues values, GaugeFaults faults,
              std::vector<uint8_t> dataFlash, std::vector<uint8_t> programFlash);

 protected:
  uint16_t BootRomVersion() const override { return 0x9002; }
  bool BootRomWrite(const std::vector<uint8_t>& bytes) override;
  bool BootRomRead(uint8_t command, std::vector<uint8_t>& answer) override;

 private:
  uint16_t dataAddress_ = kDataFlashBase;
  uint16_t programAddress_ = 0x0000;
};
