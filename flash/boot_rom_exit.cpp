#include "flash/boot_rom_exit.h"

void ExitBootRom() {}
