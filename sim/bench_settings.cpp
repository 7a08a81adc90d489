/*
 * Reads the environment variables whose names begin with BRENNOLT_SIM and turns them into
 * BenchSettings. TakeExternalSetting is meant to run first: it removes the BRENNOLT_SIM_EXTERNAL
 * entries, which Apply does not know and would refuse. ParseBenchSettings then applies the
 * remaining non-empty entries in order and stops at the first it refuses, reporting it as
 * name=value.
 */
#include "sim/bench_settings.h"

#include <cstring>
#include <limits>
#include <sstream>

#include "platform/environment.h"

namespace {

// With no trailing underscore, BRENNOLT_SIM itself matches, and so does any other name starting
// with these letters; Apply refuses the unknown ones.
constexpr const char* kPrefix = "BRENNOLT_SIM";

struct PackChoice {
  const char* value;
  GaugeFamily family;
  GaugeRunMode mode;
};

constexpr PackChoice kPacks[] = {
    {"bq9000", GaugeFamily::Bq9000, GaugeRunMode::Firmware},
    {"bq9000-rom", GaugeFamily::Bq9000, GaugeRunMode::BootRom},
    {"bq9000-cal", GaugeFamily::Bq9000, GaugeRunMode::Calibration},
    {"bq8030", GaugeFamily::Bq8030, GaugeRunMode::Firmware},
    {"bq8030-rom", GaugeFamily::Bq8030, GaugeRunMode::BootRom},
    {"bq8050", GaugeFamily::Bq8050, GaugeRunMode::Firmware},
    {"bq8050-rom", GaugeFamily::Bq8050, GaugeRunMode::BootRom},
};

// A decimal number of at most max, digits only.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
  // 20 digits is the most a uint64_t can hold, so longer text is refused before the loop.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Rejects a digit that would push the value past max: with max 255, value 25 and digit 6, (255
    // - 6) / 10 = 24 < 25, so 256 is refused, while digit 5 gives 25 and 255 is accepted.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool ParseFault(const std::string& item, BenchSettings& settings) {
  if (item == "no-gauge") {
    settings.noGauge = true;
    return true;
  }
  const size_t equals = item.find('=');
  if (equals == std::string::npos) return false;
  const std::string name = item.substr(0, equals);
  const std::string value = item.substr(equals + 1);
  GaugeFaults& faults = settings.gaugeFaults;
  if (name == "bad-row" || name == "read-fail-row") {
    const auto row = ParseNumber(value, 255);
    if (!row) return false;
    (name == "bad-row" ? faults.badRows : faults.readFailRows).set(*row);
    return true;
  }
  if (name == "cal-row-len") {
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    const auto row = ParseNumber(value.substr(0, colon), 255);
    const auto length = ParseNumber(value.substr(colon + 1), 255);
    if (!row || !length) return false;
    // A later cal-row-len for the same row replaces the earlier length.
    faults.calRowLength[static_cast<int>(*row)] = static_cast<int>(*length);
    return true;
  }
  if (name == "chaos") {  // SEED:PERMILLE
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    const auto seed = ParseNumber(value.substr(0, colon), std::numeric_limits<uint64_t>::max());
    // The seed may be any uint64_t; the rate runs from 0 to 1000 per thousand.
    const auto permille = ParseNumber(value.substr(colon + 1), 1000);
    if (!seed || !permille) return false;
    settings.chaos = BenchSettings::Chaos{*seed, static_cast<uint32_t>(*permille)};
    return true;
  }
  if (name == "unplug-after") {
    const auto count = ParseNumber(value, std::numeric_limits<uint32_t>::max());
    if (!count) return false;
    // Two of them: the bridge is gone at the earlier one.
    if (!settings.unplugAfter || *count < *settings.unplugAfter) settings.unplugAfter = *count;
    return true;
  }
  return false;
}

bool ParseFaults(const std::string& list, BenchSettings& settings) {
  std::string item;
  std::istringstream items(list);
  size_t taken = 0;
  while (std::getline(items, item, ',')) {
    if (!ParseFault(item, settings)) return false;
    // Adds one for the comma after each item. For "a,b", taken is 2 + 2 = 4 = 3 + 1 and the list
    // is accepted; for "a,b," taken is still 4 against 5, so it is refused. An empty middle item,
    // as in "a,,b", already fails in ParseFault.
    taken += item.size() + 1;
  }
  // A trailing comma leaves an empty last item, which getline does not return.
  return taken == list.size() + 1;
}

bool Apply(const std::string& name, const std::string& value, BenchSettings& settings) {
  if (name == "BRENNOLT_SIM") {
    if (value == "none") {
      // The pack family and mode stay as they were.
      settings.bridgeAttached = false;
      return true;
    }
    for (const PackChoice& pack : kPacks) {
      if (value == pack.value) {
        settings.family = pack.family;
        settings.mode = pack.mode;
        return true;
      }
    }
    return false;
  }
  if (name == "BRENNOLT_SIM_FAST") {
    // The flag is set before the check, but a value other than exactly "1" still stops the parse
    // as refused.
    settings.fast = true;
    return value == "1";
  }
  if (name == "BRENNOLT_SIM_STATE") {
    settings.stateDir = value;
    return true;
  }
  if (name == "BRENNOLT_SIM_FAULT") return ParseFaults(value, settings);
  if (name == "BRENNOLT_SIM_TIMING") {
    settings.timing = true;
    return value == "1";
  }
  if (name == "BRENNOLT_SIM_STATS") {
    settings.statsFile = value;
    return true;
  }
  if (name == "BRENNOLT_SIM_BRIDGE") {
    if (value != "1" && value != "2" && value != "3") return false;
    // Turns '1' to '3' into 1 to 3.
    settings.bridgeVersion = static_cast<uint8_t>(value[0] - '0');
    return true;
  }
  if (name == "BRENNOLT_SIM_LOAD") {
    settings.load = ParsePackLoad(value);
    return settings.load.has_value();
  }
  return false;
}

}  // namespace

BenchEnvironment ReadBenchEnvironment() {
  return env::WithPrefix(kPrefix);
}

std::string TakeExternalSetting(BenchEnvironment& environment) {
  std::string command;
  for (auto entry = environment.begin(); entry != environment.end();) {
    if (entry->first == "BRENNOLT_SIM_EXTERNAL") {
      // When there are several entries, the last one wins; erase hands back the next entry, so the
      // loop goes on without skipping any.
      command = entry->second;
      entry = environment.erase(entry);
    } else {
      ++entry;
    }
  }
  return command;
}

BenchSettingsResult ParseBenchSettings(const BenchEnvironment& environment) {
  BenchSettingsResult result;
  for (const auto& [name, value] : environment) {
    // A variable with an empty value counts as unset.
    if (value.empty()) continue;
    if (!Apply(name, value, result.settings)) {
      // Returns without setting ok, so entries after the refused one are not applied.
      result.refused = name + "=" + value;
      return result;
    }
  }
  result.ok = true;
  return result;
}

const char* RunModeName(GaugeRunMode mode) {
  switch (mode) {
    case GaugeRunMode::Firmware:
      return "firmware";
    case GaugeRunMode::BootRom:
      return "Boot ROM";
    case GaugeRunMode::Calibration:
      return "calibration mode";
  }
  // Reached only for a value that is none of the named modes.
  return "?";
}
