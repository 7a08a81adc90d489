// A look into the real console the tests run in, behind plain types: console_probe.cpp
// includes <windows.h>, whose names clash with the program's console shim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace probe {

struct Cell {
  int x;
  int y;
};

bool HaveConsole();
Cell Cursor();
void MoveCursor(Cell at);
// The UTF-8 text and the attributes of count cells from a position.
std::string TextAt(Cell at, int count);
std::vector<uint16_t> AttributesAt(Cell at, int count);
uint16_t CurrentAttribute();
void SetAttribute(uint16_t attribute);
// Fills the screen with a character in an attribute.
void Fill(char character, uint16_t attribute);

// Queues key presses as the keyboard would; a zero character is a key without one (Shift).
struct Key {
  uint16_t virtualKey;
  char character;
};
bool QueueKeys(const std::vector<Key>& keys);
// Key-down events still waiting in the input, as characters (0 for keys without one).
std::string PendingKeyDowns();
void DiscardInput();
uint32_t InputMode();
uint32_t OutputCodePage();

// Sends Ctrl+C to every process on the console, as the keyboard would, and gives the system's
// control thread time to run the handlers.
bool SendControl();

constexpr uint16_t kShift = 0x10;

}  // namespace probe
