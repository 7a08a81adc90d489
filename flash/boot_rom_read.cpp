#include "flash/boot_rom_read.h"

void ReadFlashToFiles() {}
