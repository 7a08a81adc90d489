// The few Windows console calls the console shim needs, behind plain types. Only
// console_win_api.cpp includes <windows.h>: its GetStdHandle, SetConsoleTextAttribute and Sleep
// would clash with the program's own declarations of the same names (platform/console.h,
// platform/clock.h).
#pragma once

#include <cstdint>
#include <cstdio>

namespace wincon {

// Binary standard output and error (no "\r" added to "\n"), the UTF-8 output code page while the
// program runs, and the console put back as it was found at exit or when Ctrl+C, Ctrl+Break or
// closing the window ends the program. Safe to call more than once.
void SetUpProcess();

// The operating-system handle of the standard output, or nullptr when there is none.
void* StandardOutput();

// The console screen buffer or input behind a C stream, or nullptr when the stream is a file, a
// pipe or nothing.
void* ConsoleOutputOf(FILE* stream);
void* ConsoleInputOf(FILE* stream);

// Sets the text attribute; the attribute found at the first call is restored at exit.
bool SetTextAttribute(void* console, uint16_t attribute);

// Blanks the whole screen buffer and puts the cursor at the top left.
bool Clear(void* console);

// Puts the cursor `lines` lines up at the start of its line and blanks the buffer from there on.
bool RewindLines(void* console, int lines);

// Waits for one key press with line input and echo off, restoring the input mode afterwards.
// Returns the character typed (or the key's code for keys without one), or -1.
int ReadKey(void* console);

}  // namespace wincon
