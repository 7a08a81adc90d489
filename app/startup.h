// Program start: find and open the bridge, configure it, then run the menu.
#pragma once

// Counts bridges with the current VID/PID, showing the not-found screen and asking for
// another pair until one is attached. Returns 0 when found, else the exit code.
int DiscoverBridge();

// After HidSmbus_Open: learns the bridge's version, applies the link settings and configures
// the GPIO pins. False, with the failure reported, when the bridge refused one; lastStatus is
// then its status.
bool SetUpOpenedBridge();

// The whole program; returns the process exit code.
int RunProgram();
