#include "flash/boot_rom_erase.h"

#include "core/screen.h"
#include "flash/operations.h"

void EraseDataFlash() {
  // Only a bq9000 Boot ROM that has just answered its version is erased. A failed read
  // shows 0x0000, as mode detection shows it, never bytes an earlier read left.
  int version = 0;
  bool confirmed = ConfirmBq9000BootRom(version);
  PrintIn(14, " Read(0x0d) = 0x%04X\n", static_cast<unsigned>(version));
  if (!confirmed) {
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

  bool erased = BootRomErase(EraseUse::Alone).Ok();

  PrintIn(11, "%s\n", Dashes(49));
  if (erased) {
    PrintIn(10, "        Erasing EEPROM(data) flash = Done!\n");
  } else {
    PrintIn(12, "        Erasing EEPROM(data) flash = FAILED!\n");
  }
  PrintIn(11, "%s\n\n", Dashes(49));
}
