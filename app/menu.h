// The main menu loop: detection, the menu, one key, its command, the pause.
#pragma once

// Runs until key '0' (or end of input); returns the exit code.
int RunMainMenu();
