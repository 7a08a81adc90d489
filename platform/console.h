// The operating system's console, as the screens use it: the text attribute calls of the
// Windows console (turned into ANSI colours on a POSIX terminal), the streams the screens
// print to and read from, clearing the terminal, and a single key read for the pause.
#pragma once

#include <cstdint>
#include <cstdio>

typedef void* HANDLE;
#ifndef STD_OUTPUT_HANDLE
#define STD_OUTPUT_HANDLE (static_cast<uint32_t>(-11))
#endif

HANDLE GetStdHandle(uint32_t which);
// Sets the foreground colour of what is printed next (the attribute values 0..15).
int SetConsoleTextAttribute(HANDLE console, uint16_t attribute);

namespace con {

// The streams the program prints to and reads from: stdout, stderr and stdin by default.
FILE* Out();
FILE* Err();
FILE* In();
// Tests replace them (nullptr restores the default one).
void SetStreams(FILE* out, FILE* err, FILE* in);
// Tests: colours are written into Out() as "<n>" markers whether or not it is a terminal.
void SetColourMarkers(bool on);
// Writes the marker of attribute when markers are on; the shims then print no colour of their own.
bool WriteColourMarker(uint16_t attribute);

bool OutIsTerminal();
bool InIsTerminal();
// Whether Err() is a terminal: the command line's progress bar is drawn only there.
bool ErrIsTerminal();

// True when what is printed may be coloured: Out() is a terminal and the user has not asked
// for no colour (NO_COLOR set to a value that is not empty, the common convention).
bool ColoursShown();
// The command line prints results, not screens: it switches the screens' colours off for the
// run, so the colour changes of the transactions never reach a terminal or a pipe; the
// monitor's live view, a screen of its own, switches them on again.
void SetScreenColours(bool shown);

// Selects the user's character set without touching how numbers print ('.' stays the point).
void SelectLocale();

// Clears the terminal and homes the cursor; nothing when Out() is not a terminal.
void ClearTerminal();

// Waits for one key on a terminal (no echo, no line editing) and returns it, or -1.
// Reads nothing when In() is not a terminal.
int ReadOneKey();

// Puts the terminal back as the program found it (the modes of a key read in progress, the
// colour) and ends the program by that signal. Safe in a signal handler, where the signal, held
// while its handler runs, ends the program as the handler returns; elsewhere it never returns.
void RestoreTerminalAndDie(int signal);

// For a block of lines redrawn in place (the monitor's live view): moves the cursor up `lines`
// lines to the start of the line and blanks everything from there down. Nothing when Out() is
// not a terminal.
void RewindLines(int lines);

// One character or one line of In(), after flushing Out(). EOF / nullptr at end of input.
int GetChar();
char* GetLine(char* buffer, int size);

}  // namespace con
