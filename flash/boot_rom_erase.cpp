#include "flash/boot_rom_erase.h"

#include "core/screen.h"
#include "flash/operations.h"

void EraseDataFlash() {
  // Only a bq9000 Boot ROM that has just answered its version is erased. A failed read
  // shows 0x0000, as mode detection shows it, never bytes an earlier read left.
  int version = 0;
  bool confirmed = ConfirmBq9000BootRom(version);
  PrintIn(kYellow, " Read(0x0d) = 0x%04X\n", static_cast<unsigned>(version));
  if (!confirmed) {
    PrintIn(kPlain, "%s\n", Dashes(39));
    PrintIn(kRed, "       bq9000 not in BOOT-ROM mod\n\n");
    PrintIn(kYellow, "      Please Enter to BOOT-ROM mod\n");
    PrintIn(kRed, "%s\n", Dashes(39));
    return;
  }

  PrintIn(kMagenta, "%s\n", Dashes(49));
  PrintIn(kYellow, "              BRENNOLT\n\n");
  PrintIn(kRed, "           Erase ");
  PrintIn(kPlain, "EEPROM(data) in BOOT-mode\n");
  PrintIn(kMagenta, "%s\n\n", Dashes(49));
  PrintIn(kYellow, "            Erasing eeprom(data) flash\n\n");
  PrintIn(kCyan, "                     Pause...\n\n");

  bool erased = BootRomErase(EraseUse::Alone).Ok();

  PrintIn(kCyan, "%s\n", Dashes(49));
  if (erased) {
    PrintIn(kGreen, "        Erasing EEPROM(data) flash = Done!\n");
  } else {
    PrintIn(kRed, "        Erasing EEPROM(data) flash = FAILED!\n");
  }
  PrintIn(kCyan, "%s\n\n", Dashes(49));
}
