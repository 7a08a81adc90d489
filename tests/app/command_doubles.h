// Link-time stand-ins for the menu's commands in the app tests: each one records that it ran
// and how the bridge was set up for it, and prints its name so the transcript shows where
// it ran between the clear and the pause.
#pragma once

#include <string>
#include <vector>

#include "core/session.h"

namespace doubles {

struct CommandRun {
  std::string name;
  int32_t forceReadResponse;       // the session's flag as the command found it
  HID_SMBUS_BOOL autoReadRespond;  // as the bridge was last configured
  GaugeMode mode;

  bool operator==(const CommandRun&) const = default;
};

std::vector<CommandRun>& Runs();

}  // namespace doubles
