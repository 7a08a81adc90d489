#include "flash/boot_rom_exit.h"

#include "core/screen.h"
#include "flash/operations.h"
#include "smbus/link.h"

void ExitBootRom() {
  ConfigureReads(true);

  PrintIn(15, "\n%s\n", Dashes(52));
  PrintIn(14, "    Exiting Boot-ROM and starting Program flash!\n");
  PrintIn(15, "%s\n", Dashes(52));

  if (BootRomExit().Ok()) {
    PrintIn(10, "            Exiting Boot-ROM - Done !!!\n");
  } else {
    PrintIn(12, "            Exiting Boot-ROM - FAILED !!!\n");
  }
  PrintIn(15, "%s\n", Dashes(52));
}
