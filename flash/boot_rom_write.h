// Boot ROM erase, write and verify of the data flash from EEPROM-WR.bin (key W).
#pragma once

void WriteDataFlash9000();
void WriteDataFlash80xx();
