#include "flash/boot_rom_erase.h"

void EraseDataFlash() {}
