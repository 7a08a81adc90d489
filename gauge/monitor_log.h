// The monitor's samples and their files: a CSV log (one header row, one row per sample, each
// written whole or not at all), one JSON object per sample, and reading a CSV log back for the
// plot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gauge/sbs_report.h"

constexpr int kMonitorCells = 4;

// One sample of the pack. A register whose read failed has no value: never an earlier one.
struct MonitorSample {
  int64_t unixMs = 0;   // calendar time of the sample's start
  double elapsedS = 0;  // since the first sample
  std::optional<int> voltageMv;
  std::optional<int> currentMa;  // positive while charging
  std::optional<int> averageCurrentMa;
  std::optional<double> temperatureC;
  std::optional<int> rsocPct;
  std::optional<int> remaining;              // in the log's capacity unit
  std::optional<int> fullCharge;             // in the log's capacity unit
  std::optional<int> cellMv[kMonitorCells];  // cell 1 first
  std::optional<uint16_t> batteryStatus;
  double chargeMah = 0;  // integrated from the current since the first sample (signed as it)
  double energyMwh = 0;  // integrated from voltage times current

  // Highest minus lowest cell, when every cell was read.
  std::optional<int> CellSpreadMv() const;
  std::optional<int> LowestCellMv() const;
};

// What a run's samples add up to, gathered one sample at a time (nothing kept per sample).
struct RunFigures {
  size_t samples = 0;
  double durationS = 0;
  double chargeMah = 0;
  double energyMwh = 0;
  std::optional<int> firstRsocPct, lastRsocPct;
  std::optional<int> lowestVoltageMv, highestVoltageMv;
  std::optional<int> lowestCellMv;
  double lowestCellAtS = 0;
  std::optional<int> largestSpreadMv;
  double largestSpreadAtS = 0;
  std::optional<double> lowestTemperatureC, highestTemperatureC;

  void Add(const MonitorSample& sample);
};

// The column suffix of the capacity unit BatteryMode chose: "mah", or "10mwh" when its
// CAPACITY_MODE bit is set (an unknown unit logs no capacity, under "mah").
const char* CapacityUnitSuffix(CapacityUnit unit);

// Sums charge and energy over the samples by trapezoids. A sample whose current (or, for the
// energy, voltage) was not read adds nothing: the trapezoid spans from the last one that was.
class ChargeIntegrator {
 public:
  // Fills sample.chargeMah and sample.energyMwh from the samples so far.
  void Add(MonitorSample& sample);

 private:
  std::optional<double> lastChargeS_;
  double lastCurrentMa_ = 0;
  std::optional<double> lastPowerS_;
  double lastPowerMw_ = 0;
  double chargeMah_ = 0;
  double energyMwh_ = 0;
};

std::string CsvHeader(CapacityUnit unit);  // with its "\n"
std::string CsvRow(const MonitorSample& sample);
std::string JsonLine(const MonitorSample& sample, CapacityUnit unit);

// A log file that only ever ends on a complete row: each row goes out in one write and is
// flushed; a row the file did not take whole is cut off again.
class RowFile {
 public:
  RowFile() = default;
  RowFile(const RowFile&) = delete;
  RowFile& operator=(const RowFile&) = delete;
  ~RowFile();

  // Opens name for the log (standard output for "-"). An existing file is refused unless
  // replace; error then holds the reason.
  bool Open(const std::string& name, bool replace, std::string& error);
  // False when the row could not be written whole; error holds the system's reason.
  bool Write(const std::string& row, std::string& error);
  // Closes the file; false when the last bytes could not be written.
  bool Close(std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Name() const { return name_; }

 private:
  FILE* file_ = nullptr;
  bool standardOutput_ = false;
  std::string name_;
  long long written_ = 0;
};

// A CSV log as the monitor writes it, read back: the unit from its header, and its rows.
struct MonitorLog {
  CapacityUnit unit = CapacityUnit::MilliampHours;
  std::string startTime;  // the first row's time, as written
  std::vector<MonitorSample> samples;
};

// False with a reason (naming the line) when the text is not a monitor log.
bool ParseMonitorLog(const std::string& text, MonitorLog& log, std::string& error);
