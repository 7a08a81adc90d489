// The console shim on Windows: the program's colour calls go to the real console API with
// their attribute numbers as they are, and the output bytes are those of the POSIX build (UTF-8,
// "\n" line ends, nothing but text when standard output is not a console).
#include <clocale>

#include "platform/console.h"
#include "platform/win/console_win_api.h"

namespace {

// Binary streams and the UTF-8 code page before anything is printed, even by code that runs
// before the program selects its locale.
struct ProcessSetUp {
  ProcessSetUp() { wincon::SetUpProcess(); }
} processSetUp;

}  // namespace

HANDLE GetStdHandle(uint32_t which) {
  if (which != STD_OUTPUT_HANDLE) return nullptr;
  void* real = wincon::StandardOutput();
  // Without an operating-system handle the screens still print, in plain text.
  return real != nullptr ? real : static_cast<HANDLE>(con::Out());
}

int SetConsoleTextAttribute(HANDLE console, uint16_t attribute) {
  if (console == nullptr) return 0;
  if (con::WriteColourMarker(attribute)) return 1;
  FILE* out = con::Out();
  void* screen = wincon::ConsoleOutputOf(out);
  // Without a console, or when the user asked for no colour, the console keeps its own.
  if (screen == nullptr || !con::ColoursShown()) return 1;
  // What was printed before keeps the colour it was printed in.
  fflush(out);
  return wincon::SetTextAttribute(screen, attribute) ? 1 : 0;
}

namespace con {

bool OutIsTerminal() {
  return wincon::ConsoleOutputOf(Out()) != nullptr;
}
bool InIsTerminal() {
  return wincon::ConsoleInputOf(In()) != nullptr;
}
bool ErrIsTerminal() {
  return wincon::ConsoleOutputOf(Err()) != nullptr;
}

void SelectLocale() {
  wincon::SetUpProcess();
  // The texts are UTF-8 bytes shown through the console's UTF-8 code page; the C runtime
  // passes them through untouched in its "C" locale, which also keeps '.' as the decimal point.
  setlocale(LC_ALL, "C");
}

void ClearTerminal() {
  void* screen = wincon::ConsoleOutputOf(Out());
  if (screen == nullptr) return;
  fflush(Out());
  wincon::Clear(screen);
}

void RewindLines(int lines) {
  void* screen = wincon::ConsoleOutputOf(Out());
  if (screen == nullptr) return;
  fflush(Out());
  wincon::RewindLines(screen, lines);
}

int ReadOneKey() {
  void* keyboard = wincon::ConsoleInputOf(In());
  if (keyboard == nullptr) return -1;
  fflush(Out());
  return wincon::ReadKey(keyboard);
}

}  // namespace con
