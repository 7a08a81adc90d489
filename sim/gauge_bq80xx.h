// The bq8030 and bq8050 gauges: firmware and the Boot ROM of the 80xx kind (versions 0x0502
// and 0x0504), with a 2 KiB data flash addressed by row number for writes.
#pragma once

#include "sim/gauge_model.h"

constexpr size_t kBq80xxDataFlashSize = 2048;

class GaugeBq80xx : public GaugeModel {
 public:
  GaugeBq80xx(GaugeFamily family, GaugeRunMode mode, PackValues values, GaugeFaults faults,
              std::vector<uint8_t> dataFlash);

 protected:
  uint16_t BootRomVersion() const override;
  bool BootRomWrite(const std::vector<uint8_t>& bytes) override;
  bool BootRomRead(uint8_t command, std::vector<uint8_t>& answer) override;

 private:
  uint16_t dataAddress_ = kDataFlashBase;
};
