// The six colours of the screens, named. The screen conventions (core/screen.h) print in them;
// tables that describe screen lines name them too.
#pragma once

#include <cstdint>

// The six colours of the screens, as the console's text attributes.
enum Colour : uint16_t {
  kGreen = 10,
  kCyan = 11,
  kRed = 12,
  kMagenta = 13,
  kYellow = 14,
  kPlain = 15,  // the screens' plain text: the terminal's own foreground
};
