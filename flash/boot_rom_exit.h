// Leaving the Boot ROM for the firmware (key E).
#pragma once

void ExitBootRom();
