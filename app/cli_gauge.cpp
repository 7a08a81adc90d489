// The gauge's mode for a command, and the commands that need nothing of the flash: status,
// report and reset.
#include <cmath>

#include "app/cli_commands.h"
#include "core/session.h"
#include "gauge/mode_detection.h"
#include "gauge/reset_operation.h"
#include "gauge/sbs_report.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"

namespace {

// A decoded number as JSON: a whole number stays whole, others keep two decimals.
nlohmann::ordered_json Number(double number) {
  // A whole number becomes an integer so the JSON shows 16000 rather than 16000.0; any other value
  // is rounded to two decimals, e.g. 3.14159 gives round(314.159) = 314, then 3.14.
  if (std::floor(number) == number) return static_cast<int64_t>(number);
  return std::round(number * 100) / 100;
}

// The plain-text twin of Number, using the same wholeness test: 16000 prints as "16000" and
// 3.14159 as "3.14".
std::string NumberText(double number) {
  if (std::floor(number) == number) return Format("%lld", static_cast<long long>(number));
  return Format("%.2f", number);
}

// One value of the report: its plain line ("voltage: 16000 mV") and its JSON entry.
void AddReportValue(CliJob& job, const ReportLine& line, const ReportValue& value,
                    nlohmann::ordered_json& values) {
  // Both keys start as null, so an unread value still appears in the JSON with a null value and
  // unit, while its text line shows "-".
  nlohmann::ordered_json entry = {{"value", nullptr}, {"unit", nullptr}};
  if (!value.read) {
    values[line.key] = entry;
    Say(job, "%s: -", line.key);
    return;
  }
  std::string shown;
  switch (line.decode) {
    case ReportDecode::String: {
      // Gauge text bytes are Latin-1; converting them keeps the JSON document valid UTF-8 whatever
      // the bytes are.
      const std::string text =
          Latin1ToUtf8(reinterpret_cast<const uint8_t*>(value.text.data()), value.text.size());
      entry["value"] = text;
      shown = text;
      break;
    }
    // The date text is already printable, so it is used unchanged in both outputs.
    case ReportDecode::Date:
      entry["value"] = value.text;
      shown = value.text;
      break;
    // The JSON keeps the raw word as a number, and the text shows it as four hex digits, e.g. 4660
    // as 0x1234.
    case ReportDecode::SerialHex:
    case ReportDecode::SpecificationHex:
      entry["value"] = value.word;
      shown = Format("0x%04X", value.word);
      break;
    // For flag words, the JSON gets the raw word plus an array of the set flag names, and the text
    // line appends those names after the hex word.
    case ReportDecode::StatusFlags:
    case ReportDecode::ModeFlags: {
      entry["value"] = value.word;
      nlohmann::ordered_json flags = nlohmann::ordered_json::array();
      shown = Format("0x%04X", value.word);
      for (const char* flag : value.flags) {
        flags.push_back(flag);
        shown += std::string(" ") + flag;
      }
      entry["flags"] = flags;
      break;
    }
    // Every other decode is numeric and goes through Number and NumberText, so the JSON value and
    // the text line round alike.
    default:
      entry["value"] = Number(value.number);
      shown = NumberText(value.number);
      break;
  }
  // A unit is added only when the decoder supplied one; otherwise the JSON unit stays null.
  if (value.unit != nullptr) {
    entry["unit"] = value.unit;
    shown += std::string(" ") + value.unit;
  }
  // The value is stored under the line's key, so a key that repeats replaces the earlier entry.
  values[line.key] = entry;
  Say(job, "%s: %s", line.key, shown.c_str());
}

}  // namespace

// ModeNormal, and any value outside the listed cases, falls through to "firmware".
const char* ModeText(GaugeMode mode) {
  switch (mode) {
    case ModeBootRom9000:
      return "bq9000 Boot ROM";
    case ModeBootRom80xx:
      return "bq8030/bq8050 Boot ROM";
    case ModeCalibration:
      return "calibration mode";
    case ModeNormal:
      break;
  }
  return "firmware";
}

// The JSON counterpart of ModeText, with the same fallback to "firmware".
const char* ModeKey(GaugeMode mode) {
  switch (mode) {
    case ModeBootRom9000:
      return "boot_rom_bq9000";
    case ModeBootRom80xx:
      return "boot_rom_bq80xx";
    case ModeCalibration:
      return "calibration";
    case ModeNormal:
      break;
  }
  return "firmware";
}

// Only whether the gauge answered is checked here; callers then read the mode from
// session.gaugeMode.
int DetectForCommand(CliJob& job) {
  const Detection detection = DetectMode();
  if (!detection.gaugeRead) {
    return Fail(job, kExitFailed,
                "the gauge did not answer: " + DescribeBridgeError(session.lastError));
  }
  return kExitDone;
}

int RunStatus(CliJob& job) {
  // Every key is set to null before detection, so a failed detection still yields a complete JSON
  // result.
  job.result = {
      {"mode", nullptr}, {"boot_rom_version", nullptr}, {"bridge_version", session.bridgeVersion}};
  const int code = DetectForCommand(job);
  if (code != kExitDone) return code;
  job.result["mode"] = ModeKey(session.gaugeMode);
  const bool bootRom = session.gaugeMode == ModeBootRom9000 || session.gaugeMode == ModeBootRom80xx;
  // The high byte and then the low byte, in hex: 0x0312 gives "03.12".
  const std::string version =
      Format("%02X.%02X", static_cast<unsigned>((session.bootRomVersion >> 8) & 0xFF),
             static_cast<unsigned>(session.bootRomVersion & 0xFF));
  // Only the two Boot ROM modes have a version; in any other mode the value is null and no text
  // line is printed.
  job.result["boot_rom_version"] = bootRom ? nlohmann::ordered_json(version) : nullptr;
  Say(job, "mode: %s", ModeText(session.gaugeMode));
  if (bootRom) Say(job, "Boot ROM version: %s", version.c_str());
  Say(job, "bridge: CP2112 version %u", session.bridgeVersion);
  return kExitDone;
}

int RunReport(CliJob& job) {
  // The result keys are filled before any early return, so the JSON keeps its shape even on
  // failure.
  job.result = {{"mode", nullptr}, {"values", nlohmann::ordered_json::object()}};
  int code = DetectForCommand(job);
  if (code != kExitDone) return code;
  job.result["mode"] = ModeKey(session.gaugeMode);
  // The mode is recorded before this check, so a refusal still tells which mode the gauge is in.
  if (session.gaugeMode != ModeNormal && session.gaugeMode != ModeCalibration) {
    return Fail(job, kExitWrongMode,
                std::string("the report needs the firmware or calibration mode (mode: ") +
                    ModeText(session.gaugeMode) + ")");
  }
  if (CheckReportAllowed() != ReportRefusal::None) {
    return Fail(job, kExitWrongMode, "the report was refused in this mode");
  }
  // Read as key 1 reads it: forced read responses.
  ConfigureReads(true);
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  // The error count is compared between callbacks, so failedNow is true only when the read of this
  // line raised a new bridge error.
  uint32_t errorsSeen = session.errorCount;
  ReadReport([&](const ReportLine& line, const ReportValue& value) {
    const bool failedNow = session.errorCount != errorsSeen;
    errorsSeen = session.errorCount;
    // A line without a key is skipped only after errorsSeen is updated, so its errors are not
    // charged to the next line.
    if (line.key == nullptr) return;
    if (!value.read) {
      // A capacity read whole is still no value when BatteryMode did not say its unit.
      const bool unitUnknown = line.decode == ReportDecode::Capacity && !failedNow;
      const std::string why = unitUnknown ? "its unit is unknown (BatteryMode was not read)"
                                          : DescribeBridgeError(session.lastError);
      // Each unread line records an error and sets code to kExitFailed, but reading goes on, so
      // the report keeps every value that could be read.
      code =
          Fail(job, kExitFailed, std::string(line.key) + " not read: " + why, {{"key", line.key}});
    }
    // An unread value is still added, as a null entry.
    AddReportValue(job, line, value, values);
  });
  job.result["values"] = values;
  return code;
}

// Reset takes only the confirmation flag.
void AddResetOptions(CLI::App& command, CliOptions& o) {
  AddYesOption(command, o);
}

int RunReset(CliJob& job) {
  job.result = {{"mode_after", nullptr}};
  int code = DetectForCommand(job);
  if (code != kExitDone) return code;
  // Reset runs only under the gauge's firmware; every other mode is refused before the question is
  // asked.
  if (session.gaugeMode != ModeNormal) {
    return Fail(job, kExitWrongMode,
                std::string("reset needs the gauge's firmware (mode: ") +
                    ModeText(session.gaugeMode) + ")");
  }
  // Confirmed has already recorded why, either declined or no terminal, so only the exit code is
  // returned here.
  if (!Confirmed(job, "Reset the gauge?")) return kExitUsage;
  const bool written = ResetGauge();
  // This is checked right after the write and before its result is judged, so an interrupt ends
  // the program only once the reset command has been sent.
  EndIfInterrupted(job);
  if (!written) {
    return Fail(job, kExitFailed,
                "the reset command failed: " + DescribeBridgeError(session.lastError));
  }
  // The mode is detected a second time so the result can show what the gauge runs after the reset;
  // if this detection fails, its failure code is returned even though the reset was written.
  code = DetectForCommand(job);
  if (code != kExitDone) return code;
  job.result["mode_after"] = ModeKey(session.gaugeMode);
  Say(job, "reset; the gauge runs in %s", ModeText(session.gaugeMode));
  return kExitDone;
}
