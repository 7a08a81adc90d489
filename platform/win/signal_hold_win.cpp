// Holding Ctrl+C and Ctrl+Break while a command changes the gauge: a console control handler of
// our own answers them (the system runs it on a thread of its own) and notes the first. Closing
// the window, logging off and shutting down cannot be refused: the system ends the program as
// soon as the handler returns, or when its own time limit is up (a few seconds). So the handler
// does not return until the command has finished, and the program gets all the time the system
// allows to finish it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "platform/win/signal_hold_win.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/signal_hold.h"

namespace {

// What cmd.exe and the POSIX build show for a program ended by Ctrl+C.
constexpr int kInterruptedExitCode = 130;
// The longest a closing console waits for the command; the system's own limit is shorter, so in
// practice the system decides. Only a host that never ends the program meets this one.
constexpr DWORD kLongestCloseWaitMs = 60000;

std::atomic<bool> holding{false};
std::atomic<int> firstRequest{0};
// Signalled while no command is held; the close handler waits on it.
HANDLE notHolding = CreateEventW(nullptr, TRUE, TRUE, nullptr);

void Note(int request) {
  int none = 0;
  firstRequest.compare_exchange_strong(none, request);
}

BOOL WINAPI NoteControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    Note(event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
    return TRUE;
  }
  // Closing the window, logging off, shutting down: pass it on once the command is done (or
  // the system has ended the program first).
  if (holding.load()) {
    Note(SIGTERM);
    WaitForSingleObject(notHolding, kLongestCloseWaitMs);
  }
  return FALSE;
}

}  // namespace

namespace hold {

void Begin() {
  if (holding.load()) return;
  firstRequest = 0;
  ResetEvent(notHolding);
  holding = true;
  // The handler added last is asked first: ours answers before the one that ends the program.
  SetConsoleCtrlHandler(NoteControl, TRUE);
}

int End() {
  if (!holding.load()) return 0;
  holding = false;
  // A close waiting in the handler may go on now: the command is done.
  SetEvent(notHolding);
  SetConsoleCtrlHandler(NoteControl, FALSE);
  return firstRequest.exchange(0);
}

bool AnswerControlEvent(unsigned long event) {
  return NoteControl(static_cast<DWORD>(event)) != FALSE;
}

int Pending() {
  return holding.load() ? firstRequest.load() : 0;
}

void EndProgram(int) {
  // exit() puts the console back (code page, colour, input mode) through the console shim.
  fflush(nullptr);
  std::exit(kInterruptedExitCode);
}

}  // namespace hold
