#include "flash/boot_rom_write.h"

void WriteDataFlash9000() {}
void WriteDataFlash80xx() {}
