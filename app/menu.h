// The main menu loop: detection, the menu, one key, its command, the pause.
#pragma once

#include <span>

// A key bound to a command. command is nullptr for the keys whose items are shown but run
// nothing: they still clear the screen and pause.
struct MenuKey {
  char key;
  void (*command)();
};

// Every bound key, both cases of a letter. '0' (exit) is not a command and is not listed.
std::span<const MenuKey> MenuKeys();

// The binding of a key read from the console, or nullptr when the key is unbound.
const MenuKey* FindMenuKey(int key);

// The menu as drawn under the status block, ending in colour 14 for the typed key.
void DrawMenu();

// Runs until key '0' (or end of input, which counts as '0'); returns the exit code, 0.
int RunMainMenu();
