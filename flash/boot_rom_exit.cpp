/*
 * Configures reads, shows the exit banner, sends the exit through BootRomExit and prints Done or
 * FAILED from its result.
 */
#include "flash/boot_rom_exit.h"

#include "core/screen.h"
#include "flash/operations.h"
#include "smbus/link.h"

void ExitBootRom() {
  ConfigureReads(true);

  PrintIn(kPlain, "\n%s\n", Dashes(52));
  PrintIn(kYellow, "    Exiting Boot-ROM and starting Program flash!\n");
  PrintIn(kPlain, "%s\n", Dashes(52));

  if (BootRomExit().Ok()) {
    PrintIn(kGreen, "            Exiting Boot-ROM - Done !!!\n");
  } else {
    PrintIn(kRed, "            Exiting Boot-ROM - FAILED !!!\n");
  }
  PrintIn(kPlain, "%s\n", Dashes(52));
}
