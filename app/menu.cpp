#include "app/menu.h"

#include <cstdio>

#include "app/detect.h"
#include "core/screen.h"
#include "core/session.h"
#include "flash/boot_rom_erase.h"
#include "flash/boot_rom_exit.h"
#include "flash/boot_rom_read.h"
#include "flash/boot_rom_write.h"
#include "flash/calibration_read.h"
#include "gauge/battery_report.h"
#include "gauge/reset.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"

namespace {

// Keys 1, 3 and 5 run the same report; they differ only in how the bridge hands back read
// data, which must be configured right before the report's reads.
void ReportWithForcedReads() {
  ConfigureReads(true);
  ReadBatteryInfo();
}

void ReportWithAutomaticReads() {
  ConfigureReads(false);
  ReadBatteryInfo();
}

// The bq8030 entry: forced reads only for the packs whose name began with "SONY" on the
// last normal-mode pass.
void ReportByManufacturer() {
  ConfigureReads(session.manufacturerMatch == 1);
  ReadBatteryInfo();
}

// Only a bq9000 Boot ROM takes the 9000 write; every other mode gets the 80xx variant, which
// refuses outside its Boot ROM.
void WriteDataFlashForMode() {
  if (session.gaugeMode == ModeBootRom9000) {
    WriteDataFlash9000();
  } else {
    WriteDataFlash80xx();
  }
}

constexpr MenuKey kMenuKeys[] = {
    {'1', ReportWithForcedReads},
    {'2', nullptr},
    {'3', ReportWithAutomaticReads},
    {'4', nullptr},
    {'5', ReportByManufacturer},
    {'6', nullptr},
    {'7', ReadCalibrationEeprom},
    {'8', nullptr},
    {'9', ResetDevice},
    {'C', EraseDataFlash},
    {'c', EraseDataFlash},
    {'R', ReadFlashToFiles},
    {'r', ReadFlashToFiles},
    {'W', WriteDataFlashForMode},
    {'w', WriteDataFlashForMode},
    {'E', ExitBootRom},
    {'e', ExitBootRom},
};

void Rule() {
  PrintIn(13, "%s\n", Dashes(39));
}
void RulePlus() {
  PrintIn(13, "%s\n\n", Dashes(39));
}

void GroupHeader(const char* lead, const char* chip) {
  Rule();
  PrintIn(12, "%s", lead);
  PrintIn(15, "%s", chip);
  RulePlus();
}

void ReportAndBootItems(const char* reportKey, const char* bootKey, const char* chip) {
  PrintIn(14, "%s", reportKey);
  PrintIn(11, "READ Battery Info ");
  PrintIn(15, "%s\n\n", chip);
  PrintIn(14, "%s", bootKey);
  PrintIn(15, "Enter ");
  PrintIn(10, "to BOOT-mod ");
  PrintIn(14, "%s\n\n", chip);
}

// A command that changes the gauge holds Ctrl+C and the like from its first write to its end
// (the pack must not be left half written); a request that came meanwhile ends the program now.
void RunCommand(void (*command)()) {
  hold::CommandScope scope;
  if (command != nullptr) command();
  const int request = scope.Finish();
  if (request == 0) return;
  PrintIn(12, "      Interrupted: the flash command was finished first\n");
  hold::EndProgram(request);
}

}  // namespace

std::span<const MenuKey> MenuKeys() {
  return kMenuKeys;
}

const MenuKey* FindMenuKey(int key) {
  for (const MenuKey& entry : kMenuKeys)
    if (entry.key == key) return &entry;
  return nullptr;
}

void DrawMenu() {
  GroupHeader("            ONLY for ", "bq9000\n");
  ReportAndBootItems("   1. ", "   2. ", "bq9000");
  GroupHeader("            ONLY for ", "bq8050\n");
  ReportAndBootItems("   3. ", "   4. ", "bq8050");
  GroupHeader("            ONLY for ", "bq8030\n");
  ReportAndBootItems("   5. ", "   6. ", "bq8030");

  Rule();
  PrintIn(12, "   ONLY for ");
  PrintIn(15, "bq9000 ");
  PrintIn(11, "in Calibration-mod\n");
  RulePlus();
  PrintIn(15, "   7. ");
  PrintIn(10, "Read EEPROM ");
  PrintIn(15, "bq9000\n\n");
  PrintIn(11, "      in Calibration-mod\n\n");
  PrintIn(15, "   8. ");
  PrintIn(14, "Repair ");
  PrintIn(15, "bq9000\n\n");
  PrintIn(15, "   9. ");
  PrintIn(12, "Reset ");
  PrintIn(11, "Device ");
  PrintIn(15, "bq9000\n\n");

  Rule();
  PrintIn(12, "    ONLY for ");
  PrintIn(14, "DEVICE in ");
  PrintIn(15, "BOOT-ROM mod\n");
  RulePlus();
  PrintIn(15, "   C. ");
  PrintIn(12, "Clear ");
  PrintIn(11, "EEPROM ");
  PrintIn(15, "bq9000\n\n");
  PrintIn(14, "   R. ");
  PrintIn(15, "Read ");
  PrintIn(14, "EEPROM");
  PrintIn(15, " + Read ");
  PrintIn(14, "PROGRAM\n\n");
  PrintIn(13, "   W. ");
  PrintIn(12, "WRITE ");
  PrintIn(14, "EEPROM\n\n");
  PrintIn(15, "   E. ");
  PrintIn(11, "EXIT BOOT-ROM mod\n\n");
  PrintIn(15, "   0. ");
  PrintIn(14, "ВЫХОД\n\n");
  RulePlus();
  PrintIn(15, "        ВАШ ВЫБОР: ");
  SetColour(14);
}

int RunMainMenu() {
  for (;;) {
    DetectGaugeMode();
    DrawMenu();
    SkipPendingLine();
    session.lastKey = con::GetChar();

    // End of input can bring no further key: it ends the program as '0' does.
    if (session.lastKey == '0' || session.lastKey == EOF) {
      SetColour(15);
      HidSmbus_Close(session.deviceHandle);
      return 0;
    }

    const MenuKey* bound = FindMenuKey(session.lastKey);
    ClearScreen();
    if (bound == nullptr) continue;
    RunCommand(bound->command);
    SetColour(12);
    PauseScreen();
    ClearScreen();
  }
}
