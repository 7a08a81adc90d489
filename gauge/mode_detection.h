// Which mode the gauge runs in: the probes of command 0x0D and 0x72, the flash geometry of a
// recognised Boot ROM, and the manufacturer name in normal mode. One implementation for the
// menu's status block and the command line's status.
#pragma once

#include <functional>

#include "core/session.h"

struct Detection {
  GaugeMode mode = ModeNormal;
  // Both probes answered. Without that the mode is a guess (normal mode, where the Boot ROM
  // and calibration commands refuse) and the geometry is left as it was.
  bool gaugeRead = false;
  int versionWord = 0;      // the answer to 0x0D (0 when its read failed)
  int calibrationWord = 0;  // the answer to 0x72 (0 when its read failed)
  // The Boot ROM's version when mode is a Boot ROM, else 0.
  int bootRomVersion = 0;
  // Normal mode: the manufacturer name was read and begins with "SONY".
  bool sonyPack = false;
};

// Runs one detection pass with automatic read responses, sets the session's mode fields as
// the menu always has (gaugeMode, bootRomVersion, dataFlashSize, programFlashReadable,
// manufacturerMatch, gaugeNotRead) and returns them. afterVersion, when given, runs right
// after the 0x0D read with its word (the status block shows it there, before the next read's
// failures).
Detection DetectMode(const std::function<void(int versionWord)>& afterVersion = {});

// Reads the manufacturer name (command 0x20, as a block in two reads) and sets
// manufacturerMatch when it begins with "SONY" (never when a read of it failed).
void CheckManufacturerName();
