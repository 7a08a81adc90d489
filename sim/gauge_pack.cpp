#include "sim/gauge_pack.h"

#include <algorithm>
#include <string>
#include <utility>

#include "sim/gauge_bq80xx.h"
#include "sim/gauge_bq9000.h"

namespace {

// Cell voltages in mV, cell 1 to cell 4.
constexpr uint16_t kCell[4] = {3899, 3921, 3905, 3912};
constexpr uint16_t kDesignCapacity = 4400;  // mAh
constexpr uint16_t kFullCharge = 4120;
constexpr uint16_t kRemaining = 3255;

// A fixed sequence of bytes (a small linear congruential generator) for table contents.
class Filler {
 public:
  explicit Filler(uint32_t seed) : state_(seed) {}
  uint8_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<uint8_t>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

void PutWord(std::vector<uint8_t>& image, size_t at, uint16_t word) {
  image[at] = static_cast<uint8_t>(word & 0xFF);
  image[at + 1] = static_cast<uint8_t>(word >> 8);
}

void PutText(std::vector<uint8_t>& image, size_t at, const std::string& text) {
  image[at] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

}  // namespace

PackValues PackValuesFor(GaugeFamily family) {
  PackValues values;
  const uint16_t voltage = static_cast<uint16_t>(kCell[0] + kCell[1] + kCell[2] + kCell[3]);
  values.words = {
      {0x03, 0x6001},  // BatteryMode: ChgM, AM, ICC; capacities in mAh
      {0x08, 2982},    // Temperature: 25.05 C
      {0x09, voltage},
      {0x0A, static_cast<uint16_t>(-512)},  // discharging at 512 mA
      {0x0B, static_cast<uint16_t>(-512)},  // AverageCurrent: the same for a minute
      {0x0C, 2},                            // MaxError %
      {0x0D, kRemaining * 100 / kFullCharge},
      {0x0E, kRemaining * 100 / kDesignCapacity},
      {0x0F, kRemaining},
      {0x10, kFullCharge},
      {0x14, 2200},    // ChargingCurrent mA
      {0x15, 16800},   // ChargingVoltage mV
      {0x16, 0x00C0},  // BatteryStatus: INIT, DSG
      {0x17, 187},     // CycleCount
      {0x18, kDesignCapacity},
      {0x19, 14400},   // DesignVoltage mV
      {0x1A, 0x0031},  // SpecificationInfo: SBS 1.1 with PEC
      {0x1B, 0x4EF7},  // ManufactureDate 2019-07-23
      {0x1C, 0x1A2B},  // SerialNumber
      {0x3C, kCell[3]},
      {0x3D, kCell[2]},
      {0x3E, kCell[1]},
      {0x3F, kCell[0]},
  };
  switch (family) {
    case GaugeFamily::Bq9000:
      values.texts = {{0x20, "SANYO"}, {0x21, "AS07B41"}};
      break;
    case GaugeFamily::Bq8030:
      values.texts = {{0x20, "SONYCorp"}, {0x21, "VGP-BPS13"}};
      break;
    case GaugeFamily::Bq8050:
      values.texts = {{0x20, "SMP"}, {0x21, "DELL RU5734"}};
      break;
  }
  values.texts[0x22] = "LION";
  // Block 0x23: length 14, four bytes of status, VCELL 4..1, two bytes of balancing flags.
  values.cellBlock = {14, 0x00, 0x00, 0x01, 0x00};
  for (int cell = 3; cell >= 0; --cell) {
    values.cellBlock.push_back(static_cast<uint8_t>(kCell[cell] & 0xFF));
    values.cellBlock.push_back(static_cast<uint8_t>(kCell[cell] >> 8));
  }
  values.cellBlock.push_back(0x00);
  values.cellBlock.push_back(0x00);
  return values;
}

size_t DataFlashSize(GaugeFamily family) {
  return family == GaugeFamily::Bq9000 ? kBq9000DataFlashSize : kBq80xxDataFlashSize;
}

size_t ProgramFlashSize(GaugeFamily family) {
  return family == GaugeFamily::Bq9000 ? kBq9000ProgramFlashSize : 0;
}

std::vector<uint8_t> FreshDataFlash(GaugeFamily family) {
  const size_t size = DataFlashSize(family);
  std::vector<uint8_t> image(size, 0xFF);
  const PackValues values = PackValuesFor(family);
  // Row 0 on: the pack's identity and design values, as the firmware serves them.
  PutWord(image, 0x00, values.words.at(0x18));
  PutWord(image, 0x02, values.words.at(0x19));
  PutWord(image, 0x04, values.words.at(0x1A));
  PutWord(image, 0x06, values.words.at(0x1B));
  PutWord(image, 0x08, values.words.at(0x1C));
  PutWord(image, 0x0A, values.words.at(0x17));
  PutWord(image, 0x0C, 16800);  // charging voltage
  PutWord(image, 0x0E, 2200);   // charging current
  PutWord(image, 0x10, 3000);   // terminate voltage per cell
  PutWord(image, 0x12, 4200);   // overvoltage threshold per cell
  PutText(image, 0x20, values.texts.at(0x20));
  PutText(image, 0x40, values.texts.at(0x21));
  PutText(image, 0x60, values.texts.at(0x22));
  // Then calibration and lifetime tables; the last eighth of the flash is unused.
  Filler filler(family == GaugeFamily::Bq9000 ? 0x9000 : 0x8000 + static_cast<uint32_t>(family));
  for (size_t at = 0x80; at < size - size / 8; ++at) image[at] = filler.Next();
  return image;
}

std::vector<uint8_t> FreshProgramFlash(GaugeFamily family) {
  const size_t size = ProgramFlashSize(family);
  std::vector<uint8_t> image(size, 0xFF);
  if (size == 0) return image;
  // Reset and interrupt vectors, then code; the top of the flash is unused.
  for (size_t vector = 0; vector < 16; ++vector) {
    PutWord(image, vector * 2, static_cast<uint16_t>(0x0100 + vector * 0x40));
  }
  Filler filler(0x2112);
  for (size_t at = 0x100; at < 0xA800; ++at) image[at] = filler.Next();
  return image;
}

std::unique_ptr<GaugeModel> MakeGauge(GaugeFamily family, GaugeRunMode mode, GaugeFaults faults,
                                      std::vector<uint8_t> dataFlash,
                                      std::vector<uint8_t> programFlash) {
  if (dataFlash.size() != DataFlashSize(family)) dataFlash = FreshDataFlash(family);
  if (programFlash.size() != ProgramFlashSize(family)) programFlash = FreshProgramFlash(family);
  if (family == GaugeFamily::Bq9000) {
    return std::make_unique<GaugeBq9000>(mode, PackValuesFor(family), std::move(faults),
                                         std::move(dataFlash), std::move(programFlash));
  }
  return std::make_unique<GaugeBq80xx>(family, mode, PackValuesFor(family), std::move(faults),
                                       std::move(dataFlash));
}
