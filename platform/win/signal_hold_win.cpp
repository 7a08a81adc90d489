// Holding Ctrl+C and Ctrl+Break while a command changes the gauge: a console control handler of
// our own answers them (the system runs it on a thread of its own) and notes the first. Closing
// the window, logging off and shutting down are passed on: the system ends the program a few
// seconds later whatever a handler does.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/signal_hold.h"

namespace {

// What cmd.exe and the POSIX build show for a program ended by Ctrl+C.
constexpr int kInterruptedExitCode = 130;

bool holding = false;
std::atomic<int> firstRequest{0};

BOOL WINAPI NoteControl(DWORD event) {
  int request = 0;
  if (event == CTRL_C_EVENT) request = SIGINT;
  if (event == CTRL_BREAK_EVENT) request = SIGBREAK;
  if (request == 0) return FALSE;
  int none = 0;
  firstRequest.compare_exchange_strong(none, request);
  return TRUE;
}

}  // namespace

namespace hold {

void Begin() {
  if (holding) return;
  holding = true;
  firstRequest = 0;
  // The handler added last is asked first: ours answers before the one that ends the program.
  SetConsoleCtrlHandler(NoteControl, TRUE);
}

int End() {
  if (!holding) return 0;
  holding = false;
  SetConsoleCtrlHandler(NoteControl, FALSE);
  return firstRequest.exchange(0);
}

void EndProgram(int) {
  // exit() puts the console back (code page, colour, input mode) through the console shim.
  fflush(nullptr);
  std::exit(kInterruptedExitCode);
}

}  // namespace hold
