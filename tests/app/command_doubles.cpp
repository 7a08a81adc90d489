/*
 * Records the menu commands run in a test. Each command body calls Ran, which appends the
 * command's name, the session's force-read flag, the fake bridge's last auto-read-respond setting
 * and the gauge mode, then prints the name in brackets.
 */
#include "tests/app/command_doubles.h"

#include "core/screen.h"
#include "flash/boot_rom_erase.h"
#include "flash/boot_rom_exit.h"
#include "flash/boot_rom_read.h"
#include "flash/boot_rom_write.h"
#include "flash/calibration_read.h"
#include "gauge/battery_report.h"
#include "gauge/reset.h"
#include "tests/fake/fake_hidsmbus.h"

namespace doubles {

std::vector<CommandRun>& Runs() {
  // As a function-local static, the list is built on first use and outlives each test, so entries
  // build up until something clears it.
  static std::vector<CommandRun> runs;
  return runs;
}

namespace {

void Ran(const char* name) {
  Runs().push_back(
      {name, session.forceReadResponse, fake::Fake().config.autoReadRespond, session.gaugeMode});
  Print("[%s]", name);
}

}  // namespace

}  // namespace doubles

void ReadBatteryInfo() {
  doubles::Ran("ReadBatteryInfo");
}
void ResetDevice() {
  doubles::Ran("ResetDevice");
}
void ReadFlashToFiles() {
  doubles::Ran("ReadFlashToFiles");
}
void WriteDataFlash9000() {
  doubles::Ran("WriteDataFlash9000");
}
void WriteDataFlash80xx() {
  doubles::Ran("WriteDataFlash80xx");
}
void EraseDataFlash() {
  doubles::Ran("EraseDataFlash");
}
void ExitBootRom() {
  doubles::Ran("ExitBootRom");
}
void ReadCalibrationEeprom() {
  doubles::Ran("ReadCalibrationEeprom");
}
