// The screen conventions every screen follows: coloured pieces of text on standard output,
// clearing, the pause after a command, and dropping the rest of a typed line.
#pragma once

#include <cstdint>

#include "core/colours.h"
#include "platform/console.h"
#include "platform/printf_format.h"

// Sets the colour of the next piece.
inline void SetColour(uint16_t colour) {
  SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), colour);
}

// printf onto the console's standard output.
void Print(const char* format, ...) BRENNOLT_PRINTF(1, 2);
// A piece in its colour.
void PrintIn(uint16_t colour, const char* format, ...) BRENNOLT_PRINTF(2, 3);

// The dash rules that frame the screens, by their width: "%s" of Dashes(39) prints 39 dashes
// (no line break). A width above kDashesMax gives kDashesMax dashes, one below 0 none.
inline constexpr char kDashes[] =
    "----------------------------------------------------------------";
inline constexpr int kDashesMax = sizeof kDashes - 1;
constexpr const char* Dashes(int width) {
  return kDashes + kDashesMax - (width < 0 ? 0 : width > kDashesMax ? kDashesMax : width);
}

void ClearScreen();
// "Press any key to continue . . . ", one key when input is a terminal, then a new line.
void PauseScreen();
// Drops what is left of the previous input line before the next read (stops at end of input).
void SkipPendingLine();
