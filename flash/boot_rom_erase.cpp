#include "flash/boot_rom_erase.h"

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "core/session.h"
#include "flash/boot_rom_common.h"
#include "platform/clock.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"

namespace {

constexpr uint32_t kErasePauseMs = 4000;

}  // namespace

void EraseDataFlash() {
  bool versionRead = false;
  int version = ReadWord(kVersionCommand, &versionRead);
  // A failed read shows what mode detection shows for it, never bytes an earlier read left.
  if (!versionRead) version = 0;
  PrintIn(14, " Read(0x0d) = 0x%04X\n", static_cast<unsigned>(version));

  // Only a bq9000 Boot ROM that has just answered its version is erased.
  if (!versionRead || version != kBootRomVersion9000) {
    PrintIn(15, "%s\n", Dashes(39));
    PrintIn(12, "       bq9000 not in BOOT-ROM mod\n\n");
    PrintIn(14, "      Please Enter to BOOT-ROM mod\n");
    PrintIn(12, "%s\n", Dashes(39));
    return;
  }

  PrintIn(13, "%s\n", Dashes(49));
  PrintIn(14, "              BRENNOLT\n\n");
  PrintIn(12, "           Erase ");
  PrintIn(15, "EEPROM(data) in BOOT-mode\n");
  PrintIn(13, "%s\n\n", Dashes(49));
  PrintIn(14, "            Erasing eeprom(data) flash\n\n");
  PrintIn(11, "                     Pause...\n\n");

  hold::Begin();
  bool erased = WriteWord(CmdDataFlashErase9000, kEraseConfirmWord);
  Sleep(kErasePauseMs);

  PrintIn(11, "%s\n", Dashes(49));
  if (erased) {
    PrintIn(10, "        Erasing EEPROM(data) flash = Done!\n");
  } else {
    PrintIn(12, "        Erasing EEPROM(data) flash = FAILED!\n");
  }
  PrintIn(11, "%s\n\n", Dashes(49));
}
