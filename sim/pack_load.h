// A pack under load on the bench's clock: a constant discharge or charge current, the charge
// counted from it, each cell's voltage from a Li-ion open-circuit curve minus (or plus) the drop
// over its internal resistance, one cell weaker than the others, the temperature following the
// heat of the load, and the gauge's flags at the ends, where the current stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/gauge_model.h"

struct PackLoad {
  enum class Kind { Discharge, Charge };
  Kind kind = Kind::Discharge;
  uint32_t milliamps = 0;  // 1 .. kMaxLoadMilliamps
};

constexpr uint32_t kMaxLoadMilliamps = 10000;

// "discharge:MA" or "charge:MA"; nullopt for anything else or a current out of range.
std::optional<PackLoad> ParsePackLoad(const std::string& text);

class LivePack {
 public:
  explicit LivePack(PackLoad load);

  // Brings the pack to nowUs on the bench's clock (its life starts at the first call) and puts
  // its readings into the registers of values: temperature, voltage, current, average
  // current, state of charge, remaining capacity, battery status, the cells (0x3C-0x3F and
  // the block of 0x23).
  void Refresh(uint64_t nowUs, PackValues& values);

  // What left the pack since its life started, counted by the bench itself (negative while
  // charging): the reference a monitor's integration is checked against.
  double DeliveredMah() const { return deliveredMah_; }
  double DeliveredMwh() const { return deliveredMwh_; }
  bool Ended() const { return ended_; }
  // " delivered_mah=... delivered_mwh=..." for the bench's stats line.
  std::string StatsFields() const;

 private:
  void Step(double seconds);
  double CellOpenCircuitMv(int cell) const;
  double CellMv(int cell) const;
  void SetCurrent();

  PackLoad load_;
  bool started_ = false;
  bool ended_ = false;
  uint64_t nowUs_ = 0;
  double drawnMah_ = 0;   // taken out since full, the same for every cell (they are in series)
  double currentMa_ = 0;  // positive while charging, as the gauge reports it
  double averageMa_ = 0;
  double remainingMah_ = 0;  // the gauge's own count
  double temperatureK_ = 298.2;
  double deliveredMah_ = 0;
  double deliveredMwh_ = 0;
  bool fullyCharged_ = false;
  bool fullyDischarged_ = false;
  bool terminateDischarge_ = false;
  bool terminateCharge_ = false;
};
