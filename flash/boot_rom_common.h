// Pieces the Boot ROM screens share: the lines naming the Boot ROM, the refusal screen outside
// a Boot ROM and the row read (address write, then a read of the count byte and the row).
#pragma once

#include <cstdint>

// The lines of the R and W headers that name the Boot ROM and its version, and the rule
// under them.
void PrintBootRomVersion();

// The screen shown by R and W when the gauge runs no Boot ROM.
void PrintBootRomRefusal();

// Sets the row's address with addressCmd, waits pauseMs (none for 0), reads the count byte
// and the row with readCmd; the row is then readBuffer[1..32]. Returns whether both
// transactions went through.
bool ReadBootRomRow(uint8_t addressCmd, uint8_t readCmd, uint16_t address, uint32_t pauseMs);
