// The monitor: samples a pack in firmware mode on a fixed schedule, shows it live on a
// terminal, logs every sample, sums the charge and energy that flowed, and stops on Ctrl+C,
// a duration, a condition, a lost bridge or a log that cannot be written; then a summary,
// with the measured capacity when the run went from charged to discharged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gauge/monitor_log.h"

// --until: discharged, charged, voltage<MV, cell<MV, rsoc<=P.
struct MonitorStop {
  enum class Kind { Discharged, Charged, VoltageBelow, CellBelow, RsocAtMost };
  Kind kind = Kind::Discharged;
  int value = 0;
  std::string text;  // as given
};
std::optional<MonitorStop> ParseMonitorStop(const std::string& text);

// "90s", "45m", "8h", "1.5h", or plain seconds; in milliseconds, more than 0.
std::optional<uint64_t> ParseMonitorDuration(const std::string& text);
// Seconds, decimals allowed ("0.2"); in milliseconds, from kMonitorMinIntervalMs to a day.
std::optional<uint32_t> ParseMonitorInterval(const std::string& text);
constexpr uint32_t kMonitorMinIntervalMs = 10;

// How a sample's words are confirmed, so that a bit the bus turned over is never logged: the
// gauge's packet error code (SBS 1.1 with PEC, one byte more per read), or, for a gauge that
// sends none, reading until two reads in a row agree.
enum class ReadCheck { Pec, TwoReadsAgree };

// Finds out whether the gauge sends a packet error code that checks out.
ReadCheck ChooseReadCheck();

// A word register read and confirmed; nullopt when it could not be.
std::optional<uint16_t> ReadCheckedWord(uint8_t command, ReadCheck check);

struct MonitorOptions {
  uint32_t intervalMs = 1000;
  std::optional<uint64_t> durationMs;
  std::vector<MonitorStop> until;
  bool liveView = false;  // the block redrawn in place on a terminal
  ReadCheck check = ReadCheck::Pec;
};

// What the monitor reads once at the start. A read that failed leaves its field empty.
struct PackIdentity {
  std::optional<std::string> manufacturer, device, chemistry;
  std::optional<uint16_t> serialNumber, manufactureDate;
  std::optional<int> designCapacity, cycleCount;
  std::optional<uint16_t> batteryMode;
  // "SANYO AS07B41 LION, serial 1A2B, made 2019-07-23": what was read of it.
  std::string Describe() const;
  // The capacity unit BatteryMode chose; Unknown when it could not be read (the capacities
  // are then not logged: a value in the wrong unit is a wrong value).
  CapacityUnit Unit() const;
};
PackIdentity ReadPackIdentity();

// Reads the sample's registers through the battery report's table into sample (the time
// fields are the caller's); capacities only in a known unit. Returns false when any read
// failed; lost is set when the bridge itself is gone.
bool ReadMonitorSample(MonitorSample& sample, CapacityUnit unit, ReadCheck check, bool& lost);

// Where the samples go: the CSV log and the JSON lines, either may be closed.
struct MonitorOutputs {
  RowFile* csv = nullptr;
  RowFile* jsonl = nullptr;
  // Every sample, for a plot drawn without a log file to read back (kept only when set).
  std::vector<MonitorSample>* keep = nullptr;
};

enum class MonitorEnd { Interrupted, Duration, Condition, BridgeLost, LogFailed, IntervalTooShort };

struct MonitorReport {
  MonitorEnd end = MonitorEnd::Interrupted;
  std::string why;  // "condition discharged met", "bridge lost: ...", the log's error
  PackIdentity identity;
  CapacityUnit unit = CapacityUnit::Unknown;
  uint32_t intervalMs = 0;
  ReadCheck check = ReadCheck::Pec;
  RunFigures figures;
  uint64_t taken = 0, failed = 0, missed = 0;
  uint64_t firstSampleMs = 0;    // what the first sample cost
  uint64_t longestSampleMs = 0;  // and the longest
  // From the first sample of the last run that said FULLY_CHARGED to the first after it that
  // said FULLY_DISCHARGED: what came out (mAh, or 10 mWh in that unit), and the gauge's
  // FullChargeCapacity at the charged end.
  std::optional<double> measuredCapacity;
  std::optional<int> fullChargeAtStart;

  // 0 after Ctrl+C, the duration or a condition; 1 after a lost bridge, a log that failed or
  // when no sample was read whole; 2 for an interval shorter than a sample.
  int ExitCode() const;
};

// Runs until a stop; the outputs were opened by the caller, who closes them. Ctrl+C (and the
// other requests to end) stop it cleanly. A failed read is counted, never printed.
MonitorReport RunMonitor(const MonitorOptions& options, const PackIdentity& identity,
                         MonitorOutputs& outputs);

// The summary as lines of text.
void PrintMonitorSummary(const MonitorReport& report, FILE* out);
// The summary as the keys of a JSON object (the command line adds "command", "exit_code" and
// "errors").
nlohmann::ordered_json MonitorSummaryJson(const MonitorReport& report);
