/*
 * Print and PrintIn format through vfprintf onto the console's output, and PauseScreen flushes its
 * prompt before waiting for a key.
 */
#include "core/screen.h"

#include <cstdarg>
#include <cstdio>

#include "core/session.h"

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(con::Out(), format, args);
  va_end(args);
}

void PrintIn(uint16_t colour, const char* format, ...) {
  SetColour(colour);
  va_list args;
  va_start(args, format);
  vfprintf(con::Out(), format, args);
  va_end(args);
}

void ClearScreen() {
  con::ClearTerminal();
}

void PauseScreen() {
  Print("Press any key to continue . . . ");
  fflush(con::Out());
  con::ReadOneKey();
  Print("\n");
}

void SkipPendingLine() {
  // The first call drains nothing; every later call drops input up to a newline or end of input.
  if (session.inputFlushCounter > 0) {
    int c;
    do {
      c = con::GetChar();
    } while (c != '\n' && c != EOF);
    session.inputFlushCounter = 0;
  }
  session.inputFlushCounter++;
}
