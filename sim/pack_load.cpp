#include "sim/pack_load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

constexpr int kCells = 4;
// The weak cell: cell 3 holds 4 % less and has a higher resistance, so it reaches the end of
// discharge first and the spread between the cells grows toward empty.
constexpr int kWeakCell = 2;
constexpr double kCellCapacityMah[4] = {4310, 4290, 4300 * 0.96, 4300};
constexpr double kWeakCapacityMah = kCellCapacityMah[kWeakCell];
constexpr double kCellOhms[4] = {0.052, 0.056, 0.070, 0.054};
// A charge starts where a discharge ended: the weak cell nearly empty.
constexpr double kChargeStartDrawnMah = kWeakCapacityMah * 0.985;

constexpr double kTerminateCellMv = 3000;  // end of discharge, under load
constexpr double kChargeCellMv = 4200;     // constant-voltage limit of the charger
constexpr double kTaperMa = 100;           // the charge ends when the current falls below this

constexpr double kAmbientK = 298.2;
constexpr double kKelvinPerWatt = 8.0;     // steady rise over ambient per watt of heat
constexpr double kThermalSeconds = 900.0;  // how fast the pack follows its heat
constexpr double kAverageSeconds = 60.0;   // AverageCurrent: a one-minute average
constexpr double kStepSeconds = 1.0;       // the pack's life is integrated in steps of this

// BatteryStatus bits.
constexpr uint16_t kTerminateChargeAlarm = 0x4000;
constexpr uint16_t kTerminateDischargeAlarm = 0x0800;
constexpr uint16_t kRemainingCapacityAlarm = 0x0200;
constexpr uint16_t kInitialized = 0x0080;
constexpr uint16_t kDischarging = 0x0040;
constexpr uint16_t kFullyCharged = 0x0020;
constexpr uint16_t kFullyDischarged = 0x0010;

// Open-circuit voltage of a Li-ion (LiCoO2 / graphite) cell against its state of charge.
struct OcvPoint {
  double soc;
  double mv;
};
constexpr OcvPoint kOcv[] = {
    {0.00, 3000}, {0.02, 3300}, {0.05, 3480}, {0.10, 3580}, {0.20, 3670},
    {0.30, 3730}, {0.40, 3775}, {0.50, 3820}, {0.60, 3880}, {0.70, 3950},
    {0.80, 4030}, {0.90, 4110}, {1.00, 4190},
};

double OpenCircuitMv(double soc) {
  soc = std::clamp(soc, 0.0, 1.0);
  for (size_t i = 1; i < std::size(kOcv); ++i) {
    if (soc <= kOcv[i].soc) {
      const OcvPoint& a = kOcv[i - 1];
      const OcvPoint& b = kOcv[i];
      return a.mv + (b.mv - a.mv) * (soc - a.soc) / (b.soc - a.soc);
    }
  }
  return kOcv[std::size(kOcv) - 1].mv;
}

double Capacity(int cell) {
  return kCellCapacityMah[cell];
}
double Ohms(int cell) {
  return kCellOhms[cell];
}

uint16_t Word(double value) {
  return static_cast<uint16_t>(static_cast<int32_t>(std::lround(value)));
}

}  // namespace

std::optional<PackLoad> ParsePackLoad(const std::string& text) {
  PackLoad load;
  std::string number;
  if (text.rfind("discharge:", 0) == 0) {
    load.kind = PackLoad::Kind::Discharge;
    number = text.substr(10);
  } else if (text.rfind("charge:", 0) == 0) {
    load.kind = PackLoad::Kind::Charge;
    number = text.substr(7);
  } else {
    return std::nullopt;
  }
  if (number.empty() || number.size() > 6) return std::nullopt;
  uint32_t milliamps = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    milliamps = milliamps * 10 + static_cast<uint32_t>(c - '0');
  }
  if (milliamps == 0 || milliamps > kMaxLoadMilliamps) return std::nullopt;
  load.milliamps = milliamps;
  return load;
}

LivePack::LivePack(PackLoad load) : load_(load) {
  if (load_.kind == PackLoad::Kind::Discharge) {
    drawnMah_ = 0;
    fullyCharged_ = true;
  } else {
    drawnMah_ = kChargeStartDrawnMah;
    fullyDischarged_ = true;
  }
  SetCurrent();
  averageMa_ = currentMa_;
}

double LivePack::CellOpenCircuitMv(int cell) const {
  return OpenCircuitMv(1.0 - drawnMah_ / Capacity(cell));
}

double LivePack::CellMv(int cell) const {
  // Charging current raises the terminal voltage over the resistance, discharge lowers it.
  return CellOpenCircuitMv(cell) + currentMa_ * Ohms(cell);
}

void LivePack::SetCurrent() {
  if (ended_) {
    currentMa_ = 0;
    return;
  }
  if (load_.kind == PackLoad::Kind::Discharge) {
    currentMa_ = -static_cast<double>(load_.milliamps);
    return;
  }
  // Constant current until the highest cell would pass the charger's limit, then constant
  // voltage on that cell: the current tapers.
  double allowed = load_.milliamps;
  for (int cell = 0; cell < kCells; ++cell) {
    allowed = std::min(allowed, (kChargeCellMv - CellOpenCircuitMv(cell)) / Ohms(cell));
  }
  currentMa_ = std::max(allowed, 0.0);
}

void LivePack::Step(double seconds) {
  SetCurrent();
  const double hours = seconds / 3600.0;
  double packMv = 0;
  for (int cell = 0; cell < kCells; ++cell) packMv += CellMv(cell);
  const double deliveredMah = -currentMa_ * hours;
  drawnMah_ += deliveredMah;
  deliveredMah_ += deliveredMah;
  deliveredMwh_ += deliveredMah * packMv / 1000.0;
  remainingMah_ -= deliveredMah;

  double ohms = 0;
  for (int cell = 0; cell < kCells; ++cell) ohms += Ohms(cell);
  const double amps = currentMa_ / 1000.0;
  const double targetK = kAmbientK + amps * amps * ohms * kKelvinPerWatt;
  temperatureK_ += (targetK - temperatureK_) * (1.0 - std::exp(-seconds / kThermalSeconds));
  averageMa_ += (currentMa_ - averageMa_) * (1.0 - std::exp(-seconds / kAverageSeconds));

  if (ended_) return;
  if (load_.kind == PackLoad::Kind::Discharge) {
    bool empty = false;
    for (int cell = 0; cell < kCells; ++cell) {
      empty = empty || CellMv(cell) <= kTerminateCellMv || drawnMah_ >= Capacity(cell);
    }
    if (empty) {
      ended_ = true;
      fullyDischarged_ = true;
      terminateDischarge_ = true;
    }
  } else {
    SetCurrent();
    if (currentMa_ < kTaperMa || drawnMah_ <= 0) {
      ended_ = true;
      fullyCharged_ = true;
      terminateCharge_ = true;
    }
  }
  SetCurrent();
}

void LivePack::Refresh(uint64_t nowUs, PackValues& values) {
  const double fullChargeMah = values.words[0x10];
  if (!started_) {
    started_ = true;
    nowUs_ = nowUs;
    remainingMah_ = load_.kind == PackLoad::Kind::Discharge ? fullChargeMah : 0;
  }
  while (nowUs_ < nowUs) {
    const uint64_t stepUs =
        std::min<uint64_t>(nowUs - nowUs_, static_cast<uint64_t>(kStepSeconds * 1e6));
    Step(static_cast<double>(stepUs) / 1e6);
    nowUs_ += stepUs;
  }
  // The gauge corrects its count at the ends, as gauges do when a flag is set.
  if (ended_) remainingMah_ = load_.kind == PackLoad::Kind::Discharge ? 0 : fullChargeMah;
  remainingMah_ = std::clamp(remainingMah_, 0.0, fullChargeMah);
  const double rsoc = fullChargeMah > 0 ? remainingMah_ * 100.0 / fullChargeMah : 0;
  if (rsoc < 95) fullyCharged_ = fullyCharged_ && ended_;
  if (rsoc >= 20) fullyDischarged_ = fullyDischarged_ && ended_;

  uint16_t status = kInitialized;
  if (currentMa_ <= 0) status |= kDischarging;
  if (fullyCharged_) status |= kFullyCharged;
  if (fullyDischarged_) status |= kFullyDischarged;
  if (terminateDischarge_) status |= kTerminateDischargeAlarm;
  if (terminateCharge_) status |= kTerminateChargeAlarm;
  if (currentMa_ < 0 && rsoc < 10) status |= kRemainingCapacityAlarm;

  uint16_t cellMv[kCells];
  double packMv = 0;
  for (int cell = 0; cell < kCells; ++cell) {
    cellMv[cell] = Word(CellMv(cell));
    packMv += cellMv[cell];
  }
  values.words[0x08] = Word(temperatureK_ * 10);
  values.words[0x09] = Word(packMv);
  values.words[0x0A] = Word(currentMa_);
  values.words[0x0B] = Word(averageMa_);
  values.words[0x0D] = Word(std::floor(rsoc + 0.5));
  values.words[0x0E] = Word(std::floor(remainingMah_ * 100.0 / values.words[0x18] + 0.5));
  values.words[0x0F] = Word(remainingMah_);
  values.words[0x16] = status;
  // Cell 1 answers 0x3F, cell 4 0x3C; the block of 0x23 holds cell 4 first.
  for (int cell = 0; cell < kCells; ++cell) {
    values.words[static_cast<uint8_t>(0x3F - cell)] = cellMv[cell];
    const size_t at = 5 + static_cast<size_t>(kCells - 1 - cell) * 2;
    if (values.cellBlock.size() >= at + 2) {
      values.cellBlock[at] = static_cast<uint8_t>(cellMv[cell] & 0xFF);
      values.cellBlock[at + 1] = static_cast<uint8_t>(cellMv[cell] >> 8);
    }
  }
}

std::string LivePack::StatsFields() const {
  char text[96];
  std::snprintf(text, sizeof text, " delivered_mah=%.3f delivered_mwh=%.3f", deliveredMah_,
                deliveredMwh_);
  return text;
}
