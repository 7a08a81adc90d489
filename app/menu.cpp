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
  PrintIn(kMagenta, "%s\n", Dashes(39));
}
void RulePlus() {
  PrintIn(kMagenta, "%s\n\n", Dashes(39));
}

void GroupHeader(const char* lead, const char* chip) {
  Rule();
  PrintIn(kRed, "%s", lead);
  PrintIn(kPlain, "%s", chip);
  RulePlus();
}

void ReportAndBootItems(const char* reportKey, const char* bootKey, const char* chip) {
  PrintIn(kYellow, "%s", reportKey);
  PrintIn(kCyan, "READ Battery Info ");
  PrintIn(kPlain, "%s\n\n", chip);
  PrintIn(kYellow, "%s", bootKey);
  PrintIn(kPlain, "Enter ");
  PrintIn(kGreen, "to BOOT-mod ");
  PrintIn(kYellow, "%s\n\n", chip);
}

// A command that changes the gauge holds Ctrl+C and the like from its first write to its end
// (the pack must not be left half written); a request that came meanwhile ends the program now.
void RunCommand(void (*command)()) {
  hold::CommandScope scope;
  if (command != nullptr) command();
  const int request = scope.Finish();
  if (request == 0) return;
  PrintIn(kRed, "      Interrupted: the flash command was finished first\n");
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
  PrintIn(kRed, "   ONLY for ");
  PrintIn(kPlain, "bq9000 ");
  PrintIn(kCyan, "in Calibration-mod\n");
  RulePlus();
  PrintIn(kPlain, "   7. ");
  PrintIn(kGreen, "Read EEPROM ");
  PrintIn(kPlain, "bq9000\n\n");
  PrintIn(kCyan, "      in Calibration-mod\n\n");
  PrintIn(kPlain, "   8. ");
  PrintIn(kYellow, "Repair ");
  PrintIn(kPlain, "bq9000\n\n");
  PrintIn(kPlain, "   9. ");
  PrintIn(kRed, "Reset ");
  PrintIn(kCyan, "Device ");
  PrintIn(kPlain, "bq9000\n\n");

  Rule();
  PrintIn(kRed, "    ONLY for ");
  PrintIn(kYellow, "DEVICE in ");
  PrintIn(kPlain, "BOOT-ROM mod\n");
  RulePlus();
  PrintIn(kPlain, "   C. ");
  PrintIn(kRed, "Clear ");
  PrintIn(kCyan, "EEPROM ");
  PrintIn(kPlain, "bq9000\n\n");
  PrintIn(kYellow, "   R. ");
  PrintIn(kPlain, "Read ");
  PrintIn(kYellow, "EEPROM");
  PrintIn(kPlain, " + Read ");
  PrintIn(kYellow, "PROGRAM\n\n");
  PrintIn(kMagenta, "   W. ");
  PrintIn(kRed, "WRITE ");
  PrintIn(kYellow, "EEPROM\n\n");
  PrintIn(kPlain, "   E. ");
  PrintIn(kCyan, "EXIT BOOT-ROM mod\n\n");
  PrintIn(kPlain, "   0. ");
  PrintIn(kYellow, "ВЫХОД\n\n");
  RulePlus();
  PrintIn(kPlain, "        ВАШ ВЫБОР: ");
  SetColour(kYellow);
}

int RunMainMenu() {
  for (;;) {
    DetectGaugeMode();
    DrawMenu();
    SkipPendingLine();
    session.lastKey = con::GetChar();

    // End of input can bring no further key: it ends the program as '0' does.
    if (session.lastKey == '0' || session.lastKey == EOF) {
      SetColour(kPlain);
      HidSmbus_Close(session.deviceHandle);
      return 0;
    }

    const MenuKey* bound = FindMenuKey(session.lastKey);
    ClearScreen();
    if (bound == nullptr) continue;
    RunCommand(bound->command);
    SetColour(kRed);
    PauseScreen();
    ClearScreen();
  }
}
