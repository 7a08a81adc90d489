/*
 * Turns monitor samples into CSV rows and JSON lines, keeps a run's figures and the trapezoid sums
 * each sample carries, writes rows through RowFile, and parses a CSV log back into samples. A
 * sample goes through ChargeIntegrator::Add first, which stamps its cumulative charge and energy,
 * then through CsvRow or JsonLine, and RunFigures::Add folds it into the run's totals. CsvHeader,
 * CsvRow and ParseMonitorLog must agree on the same sixteen columns in the same order: the parser
 * recognises a log only by comparing its first line with the header text for either unit.
 */
#include "gauge/monitor_log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/wall_clock.h"

namespace {

constexpr const char* kColumnsBeforeCapacity =
    "time,elapsed_s,voltage_mv,current_ma,average_current_ma,temperature_c,rsoc_pct";
// Columns in CsvHeader and CsvRow: 7 leading, 2 capacities, 4 cells, the status and the two sums;
// a parsed row with any other count is rejected.
constexpr int kColumns = 16;

// A value not read becomes an empty field, which ParseOptionalInt reads back as no value.
std::string Field(const std::optional<int>& value) {
  return value ? std::to_string(*value) : std::string();
}

std::string Fixed(double value, int decimals) {
  char text[48];
  // No "-0.000" for a value that rounds to zero.
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
  // The bound is half the last printed digit: with 3 decimals, -0.0004 is under 0.0005 and prints
  // "0.000".
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string StatusHex(uint16_t status) {
  char text[8];
  // Always "0x" and four upper-case hex digits, six characters: the exact shape ParseMonitorLog
  // accepts for the status.
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(status));
  return text;
}

// Splits on every comma with no quoting: "a,,b" gives three fields, the middle one empty, and a
// line without a comma gives one field.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// Accepts only text that strtod consumes entirely with a finite result; empty text, more than 40
// characters, a range error or trailing characters fail.
bool ParseDouble(const std::string& text, double& value) {
  if (text.empty() || text.size() > 40) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

bool ParseOptionalInt(const std::string& text, std::optional<int>& value) {
  // An empty field is a value that was not read: success, with value left as it was.
  if (text.empty()) return true;
  if (text.size() > 11) return false;
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // Anything outside ±1,000,000 is refused as well, so the cast to int cannot overflow.
  if (errno != 0 || end != text.c_str() + text.size() || parsed < -1000000 || parsed > 1000000) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

// Needs every cell; one missing gives nullopt. Cells 3700, 3650, 3720 and 3690 mV give 3720 - 3650
// = 70.
std::optional<int> MonitorSample::CellSpreadMv() const {
  int low = 0;
  int high = 0;
  for (int i = 0; i < kMonitorCells; ++i) {
    if (!cellMv[i]) return std::nullopt;
    low = i == 0 ? *cellMv[i] : std::min(low, *cellMv[i]);
    high = i == 0 ? *cellMv[i] : std::max(high, *cellMv[i]);
  }
  return high - low;
}

// Unlike CellSpreadMv, skips cells that were not read; nullopt only when none was.
std::optional<int> MonitorSample::LowestCellMv() const {
  std::optional<int> low;
  for (const auto& cell : cellMv) {
    if (cell && (!low || *cell < *low)) low = cell;
  }
  return low;
}

// Samples must arrive in time order: duration, charge and energy are copied from the latest sample
// because its own sums are already cumulative.
void RunFigures::Add(const MonitorSample& s) {
  ++samples;
  durationS = s.elapsedS;
  chargeMah = s.chargeMah;
  energyMwh = s.energyMwh;
  auto low = [](std::optional<int>& low, const std::optional<int>& value) {
    if (value && (!low || *value < *low)) low = value;
  };
  auto high = [](std::optional<int>& high, const std::optional<int>& value) {
    if (value && (!high || *value > *high)) high = value;
  };
  if (s.rsocPct) {
    if (!firstRsocPct) firstRsocPct = s.rsocPct;
    lastRsocPct = s.rsocPct;
  }
  low(lowestVoltageMv, s.voltageMv);
  high(highestVoltageMv, s.voltageMv);
  const std::optional<int> cell = s.LowestCellMv();
  // The strict comparison keeps the time of the first sample that reached the minimum; later ties
  // do not move lowestCellAtS.
  if (cell && (!lowestCellMv || *cell < *lowestCellMv)) {
    lowestCellMv = cell;
    lowestCellAtS = s.elapsedS;
  }
  const std::optional<int> spread = s.CellSpreadMv();
  if (spread && (!largestSpreadMv || *spread > *largestSpreadMv)) {
    largestSpreadMv = spread;
    largestSpreadAtS = s.elapsedS;
  }
  if (s.temperatureC) {
    if (!lowestTemperatureC || *s.temperatureC < *lowestTemperatureC) {
      lowestTemperatureC = s.temperatureC;
    }
    if (!highestTemperatureC || *s.temperatureC > *highestTemperatureC) {
      highestTemperatureC = s.temperatureC;
    }
  }
}

const char* CapacityUnitSuffix(CapacityUnit unit) {
  // Every unit other than TenMilliwattHours, Unknown included, gets "mah".
  return unit == CapacityUnit::TenMilliwattHours ? "10mwh" : "mah";
}

// The first sample with a current only sets the anchor. Later ones add a trapezoid in mAh: -1000
// mA at 0 s then -3000 mA at 36 s add (-1000 - 3000) / 2 × 36 / 3600 = -20 mAh.
void ChargeIntegrator::Add(MonitorSample& sample) {
  if (sample.currentMa) {
    const double current = *sample.currentMa;
    if (lastChargeS_) {
      chargeMah_ += (lastCurrentMa_ + current) / 2 * (sample.elapsedS - *lastChargeS_) / 3600;
    }
    lastChargeS_ = sample.elapsedS;
    lastCurrentMa_ = current;
    // Energy keeps its own anchor, so a sample with a current but no voltage moves only the charge
    // anchor, and the next power trapezoid spans back to the last sample that had both.
    if (sample.voltageMv) {
      // mA × mV / 1000 is mW: -2000 mA at 12000 mV is -24000 mW.
      const double powerMw = current * *sample.voltageMv / 1000.0;
      if (lastPowerS_) {
        energyMwh_ += (lastPowerMw_ + powerMw) / 2 * (sample.elapsedS - *lastPowerS_) / 3600;
      }
      lastPowerS_ = sample.elapsedS;
      lastPowerMw_ = powerMw;
    }
  }
  // Every sample gets the running totals, including one whose current was not read, so the sums in
  // the log are never blank.
  sample.chargeMah = chargeMah_;
  sample.energyMwh = energyMwh_;
}

std::string CsvHeader(CapacityUnit unit) {
  const std::string suffix = CapacityUnitSuffix(unit);
  // The capacity column names carry the unit, which is how ParseMonitorLog recovers it.
  return std::string(kColumnsBeforeCapacity) + ",remaining_" + suffix + ",full_charge_" + suffix +
         ",cell1_mv,cell2_mv,cell3_mv,cell4_mv,battery_status,charge_mah,energy_mwh\n";
}

std::string CsvRow(const MonitorSample& s) {
  // The column order here must match CsvHeader and the field indices in ParseMonitorLog.
  std::string row = wall::Iso8601(s.unixMs);
  row += "," + Fixed(s.elapsedS, 3);
  row += "," + Field(s.voltageMv);
  row += "," + Field(s.currentMa);
  row += "," + Field(s.averageCurrentMa);
  row += "," + (s.temperatureC ? Fixed(*s.temperatureC, 2) : std::string());
  row += "," + Field(s.rsocPct);
  row += "," + Field(s.remaining);
  row += "," + Field(s.fullCharge);
  for (const auto& cell : s.cellMv) row += "," + Field(cell);
  row += "," + (s.batteryStatus ? StatusHex(*s.batteryStatus) : std::string());
  row += "," + Fixed(s.chargeMah, 3);
  row += "," + Fixed(s.energyMwh, 3);
  row += "\n";
  return row;
}

// The same fields and names as the CSV row, with null for a value not read; ordered_json keeps the
// keys in insertion order.
std::string JsonLine(const MonitorSample& s, CapacityUnit unit) {
  const std::string suffix = CapacityUnitSuffix(unit);
  auto value = [](const auto& optional) -> nlohmann::ordered_json {
    if (!optional) return nullptr;
    return *optional;
  };
  nlohmann::ordered_json line;
  line["time"] = wall::Iso8601(s.unixMs);
  line["elapsed_s"] = std::round(s.elapsedS * 1000) / 1000;
  line["voltage_mv"] = value(s.voltageMv);
  line["current_ma"] = value(s.currentMa);
  line["average_current_ma"] = value(s.averageCurrentMa);
  line["temperature_c"] =
      s.temperatureC ? nlohmann::ordered_json(std::round(*s.temperatureC * 100) / 100) : nullptr;
  line["rsoc_pct"] = value(s.rsocPct);
  line["remaining_" + suffix] = value(s.remaining);
  line["full_charge_" + suffix] = value(s.fullCharge);
  for (int i = 0; i < kMonitorCells; ++i) {
    line["cell" + std::to_string(i + 1) + "_mv"] = value(s.cellMv[i]);
  }
  // A plain number here, not the hex text of the CSV.
  line["battery_status"] = value(s.batteryStatus);
  line["charge_mah"] = std::round(s.chargeMah * 1000) / 1000;
  line["energy_mwh"] = std::round(s.energyMwh * 1000) / 1000;
  return line.dump() + "\n";
}

// A destructor has nowhere to report Close's error, so it is dropped.
RowFile::~RowFile() {
  std::string ignored;
  Close(ignored);
}

bool RowFile::Open(const std::string& name, bool replace, std::string& error) {
  name_ = name;
  written_ = 0;
  // Standard output is borrowed: never closed and never truncated after a failed row.
  if (name == "-") {
    file_ = con::Out();
    standardOutput_ = true;
    return true;
  }
  if (!replace) {
    if (FILE* existing = std::fopen(name.c_str(), "r")) {
      std::fclose(existing);
      error = "exists (--force replaces it)";
      return false;
    }
  }
  if (!files::MayReplace(name.c_str())) {
    error = "is not a file that may be written";
    return false;
  }
  // Binary mode keeps each "\n" one byte, so written_ counts exactly the bytes in the file.
  file_ = std::fopen(name.c_str(), "wb");
  if (file_ == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool RowFile::Write(const std::string& row, std::string& error) {
  if (file_ == nullptr) {
    error = "not open";
    return false;
  }
  // Cleared so a stale errno is not reported as this write's reason.
  errno = 0;
  const size_t put = std::fwrite(row.data(), 1, row.size(), file_);
  // Each row is flushed at once and counts only after that, so written_ always holds the length of
  // whole rows.
  if (put == row.size() && std::fflush(file_) == 0) {
    written_ += static_cast<long long>(row.size());
    return true;
  }
  error = errno != 0 ? std::strerror(errno) : "write failed";
  // The row's first bytes may have reached the file: cut them off again.
  if (!standardOutput_) files::Truncate(file_, written_);
  return false;
}

// file_ is cleared on every path, so a second Close, or the destructor after it, returns true
// without touching the stream.
bool RowFile::Close(std::string& error) {
  if (file_ == nullptr) return true;
  bool ok = std::fflush(file_) == 0;
  if (!standardOutput_) ok = (std::fclose(file_) == 0) && ok;
  if (!ok) error = std::strerror(errno);
  file_ = nullptr;
  return ok;
}

// The first line must equal one of the two headers exactly; a CRLF ending passes because the '\r'
// is removed first. A log written with an unknown unit has the "mah" header and reads back as
// MilliampHours. Blank rows are skipped, and the time column is kept only as the first row's text:
// unixMs stays 0 in every parsed sample.
bool ParseMonitorLog(const std::string& text, MonitorLog& log, std::string& error) {
  log = MonitorLog{};
  size_t start = 0;
  int lineNumber = 0;
  bool header = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!header) {
      if (line + "\n" == CsvHeader(CapacityUnit::MilliampHours)) {
        log.unit = CapacityUnit::MilliampHours;
      } else if (line + "\n" == CsvHeader(CapacityUnit::TenMilliwattHours)) {
        log.unit = CapacityUnit::TenMilliwattHours;
      } else {
        error = "line 1 is not the header of a monitor log";
        return false;
      }
      header = true;
      continue;
    }
    if (line.empty()) continue;
    const std::vector<std::string> f = SplitFields(line);
    MonitorSample s;
    // The field count is checked first, so every later index into f is in range.
    bool ok = f.size() == kColumns && ParseDouble(f[1], s.elapsedS);
    ok = ok && ParseOptionalInt(f[2], s.voltageMv) && ParseOptionalInt(f[3], s.currentMa) &&
         ParseOptionalInt(f[4], s.averageCurrentMa);
    if (ok && !f[5].empty()) {
      double celsius = 0;
      ok = ParseDouble(f[5], celsius);
      s.temperatureC = celsius;
    }
    ok = ok && ParseOptionalInt(f[6], s.rsocPct) && ParseOptionalInt(f[7], s.remaining) &&
         ParseOptionalInt(f[8], s.fullCharge);
    for (int i = 0; ok && i < kMonitorCells; ++i) {
      ok = ParseOptionalInt(f[static_cast<size_t>(9 + i)], s.cellMv[i]);
    }
    if (ok && !f[13].empty()) {
      char* endHex = nullptr;
      const unsigned long status = std::strtoul(f[13].c_str(), &endHex, 16);
      // Only the CsvRow form passes: "0x" and four hex digits, six characters, all consumed by
      // strtoul.
      ok = f[13].size() == 6 && f[13].rfind("0x", 0) == 0 && *endHex == '\0' && status <= 0xFFFF;
      s.batteryStatus = static_cast<uint16_t>(status);
    }
    ok = ok && ParseDouble(f[14], s.chargeMah) && ParseDouble(f[15], s.energyMwh);
    if (!ok) {
      error = "line " + std::to_string(lineNumber) + " is not a row of a monitor log";
      return false;
    }
    if (log.samples.empty()) log.startTime = f[0];
    log.samples.push_back(s);
  }
  // Reached without a header only when the text is empty.
  if (!header) {
    error = "empty: not a monitor log";
    return false;
  }
  return true;
}
