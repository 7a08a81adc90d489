// The bench's settings, read from BRENNOLT_SIM* environment variables: which pack is attached
// and the mode its gauge starts in, the virtual clock, the state directory, the faults, the
// bridge's device version and the pack's load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/gauge_model.h"
#include "sim/pack_load.h"

struct BenchSettings {
  bool bridgeAttached = true;  // false: BRENNOLT_SIM=none
  GaugeFamily family = GaugeFamily::Bq9000;
  GaugeRunMode mode = GaugeRunMode::Firmware;
  bool fast = false;
  std::string stateDir;  // empty: the flash lives only as long as the run
  GaugeFaults gaugeFaults;
  bool noGauge = false;
  std::optional<uint64_t> unplugAfter;  // SMBus transactions before the bridge is gone
  bool timing = false;                  // USB report and SMBus wire times on the bench's clock
  std::string statsFile;                // where the bridge's counts go at exit; empty: nowhere
  uint8_t bridgeVersion = 2;            // the CP2112's device version, 1 to 3
  struct Chaos {
    uint64_t seed = 0;
    uint32_t permille = 0;  // chance in 1000 that a transfer meets a fault
  };
  std::optional<Chaos> chaos;  // a misbehaving bridge and bus, from a seeded plan
  std::optional<PackLoad> load;         // the pack's readings live under this load
};

struct BenchSettingsResult {
  bool ok = false;
  BenchSettings settings;
  std::string refused;  // "NAME=VALUE" of the first setting refused
};

using BenchEnvironment = std::vector<std::pair<std::string, std::string>>;

// The variables of the process environment whose names begin with BRENNOLT_SIM.
BenchEnvironment ReadBenchEnvironment();

// Removes BRENNOLT_SIM_EXTERNAL from environment and returns its value ("" when not set).
std::string TakeExternalSetting(BenchEnvironment& environment);

// Parses the settings; an unknown name or value, or a number missing or out of range, is
// refused. An empty value counts as not set.
BenchSettingsResult ParseBenchSettings(const BenchEnvironment& environment);

// "firmware", "Boot ROM" or "calibration mode".
const char* RunModeName(GaugeRunMode mode);
