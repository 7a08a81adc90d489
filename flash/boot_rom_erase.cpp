#include "flash/boot_rom_erase.h"

#include "core/screen.h"
#include "core/session.h"
#include "flash/boot_rom_commands.h"
#include "flash/boot_rom_common.h"
#include "platform/clock.h"
#include "smbus/link.h"

namespace {

constexpr int kVersionCommand = 0x0D;
constexpr int kBootRom9000Version = 0x9002;
constexpr uint32_t kErasePauseMs = 4000;

}  // namespace

void EraseDataFlash() {
  bool versionRead = false;
  int version = ReadWord(kVersionCommand, &versionRead);
  PrintIn(14, " Read(0x0d) = 0x%04X\n", static_cast<unsigned>(version));

  // Only a bq9000 Boot ROM that has just answered its version is erased: a failed read
  // leaves an older word in the buffer, which proves nothing about the gauge now.
  if (!versionRead || version != kBootRom9000Version) {
    PrintIn(15, RULE39 "\n");
    PrintIn(12, "       bq9000 not in BOOT-ROM mod\n\n");
    PrintIn(14, "      Please Enter to BOOT-ROM mod\n");
    PrintIn(12, RULE39 "\n");
    return;
  }

  PrintIn(13, RULE49 "\n");
  PrintIn(14, "              BRENNOLT\n\n");
  PrintIn(12, "           Erase ");
  PrintIn(15, "EEPROM(data) in BOOT-mode\n");
  PrintIn(13, RULE49 "\n\n");
  PrintIn(14, "            Erasing eeprom(data) flash\n\n");
  PrintIn(11, "                     Pause...\n\n");

  bool erased = WriteWord(CmdDataFlashErase9000, eraseConfirmWord);
  Sleep(kErasePauseMs);

  PrintIn(11, RULE49 "\n");
  if (erased) {
    PrintIn(10, "        Erasing EEPROM(data) flash = Done!\n");
  } else {
    PrintIn(12, "        Erasing EEPROM(data) flash = FAILED!\n");
  }
  PrintIn(11, RULE49 "\n\n");
}
