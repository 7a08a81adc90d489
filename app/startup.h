// Program start: find and open the bridge, configure it, then run the menu.
#pragma once

// Counts bridges with the current VID/PID, showing the not-found screen and asking for
// another pair until one is attached. Returns 0 when found, else the exit code.
int DiscoverBridge();

// The whole program; returns the process exit code.
int RunProgram();
