// The gauge's mode for a command, and the commands that need nothing of the flash: status.
#include <cstdio>

#include "app/cli_commands.h"
#include "app/detect.h"
#include "core/session.h"
#include "platform/console.h"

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

int DetectForCommand(CliJob& job) {
  // The menu's detection pass, its status block going nowhere.
  FILE* scratch = std::tmpfile();
  FILE* out = con::Out();
  const uint32_t errorsBefore = session.errorCount;
  if (scratch != nullptr) con::SetStreams(scratch, con::Err(), con::In());
  DetectGaugeMode();
  con::SetStreams(out, con::Err(), con::In());
  if (scratch != nullptr) std::fclose(scratch);
  if (session.errorCount != errorsBefore) {
    return Fail(job, kExitFailed,
                "the gauge did not answer: " + DescribeBridgeError(session.lastError));
  }
  return kExitDone;
}

int RunStatus(CliJob& job) {
  job.result = {
      {"mode", nullptr}, {"boot_rom_version", nullptr}, {"bridge_version", session.bridgeVersion}};
  const int code = DetectForCommand(job);
  if (code != kExitDone) return code;
  job.result["mode"] = ModeKey(session.gaugeMode);
  const bool bootRom = session.gaugeMode == ModeBootRom9000 || session.gaugeMode == ModeBootRom80xx;
  const std::string version =
      Format("%02X.%02X", static_cast<unsigned>((session.bootRomVersion >> 8) & 0xFF),
             static_cast<unsigned>(session.bootRomVersion & 0xFF));
  job.result["boot_rom_version"] = bootRom ? nlohmann::ordered_json(version) : nullptr;
  Say(job, "mode: %s", ModeText(session.gaugeMode));
  if (bootRom) Say(job, "Boot ROM version: %s", version.c_str());
  Say(job, "bridge: CP2112 version %u", session.bridgeVersion);
  return kExitDone;
}
