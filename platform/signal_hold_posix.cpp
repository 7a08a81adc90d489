// Holding SIGINT, SIGTERM and SIGHUP while a command changes the gauge. The signals are blocked
// on the program's thread, so no wait of the bridge library (a poll, a sleep) is cut short by
// them, and caught by a handler that only notes the first; a thread of the HID library that
// takes one notes it the same way. At the end the blocked ones arrive at the handler too.
#include <signal.h>
#include <unistd.h>

#include <iterator>

#include "platform/console.h"
#include "platform/signal_hold.h"

namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool holding = false;
volatile sig_atomic_t firstSignal = 0;
sigset_t maskBefore;
struct sigaction actionBefore[std::size(kHeldSignals)];
bool caught[std::size(kHeldSignals)] = {};

void NoteSignal(int sig) {
  if (firstSignal == 0) firstSignal = sig;
}

}  // namespace

namespace hold {

void Begin() {
  if (holding) return;
  holding = true;
  firstSignal = 0;
  struct sigaction note {};
  note.sa_handler = NoteSignal;
  note.sa_flags = SA_RESTART;
  sigemptyset(&note.sa_mask);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (size_t i = 0; i < std::size(kHeldSignals); ++i) {
    sigaddset(&note.sa_mask, kHeldSignals[i]);
  }
  for (size_t i = 0; i < std::size(kHeldSignals); ++i) {
    // A signal the program was told to ignore (nohup, a background job) stays ignored.
    caught[i] = sigaction(kHeldSignals[i], nullptr, &actionBefore[i]) == 0 &&
                actionBefore[i].sa_handler != SIG_IGN &&
                sigaction(kHeldSignals[i], &note, nullptr) == 0;
    if (caught[i]) sigaddset(&blocked, kHeldSignals[i]);
  }
  sigprocmask(SIG_BLOCK, &blocked, &maskBefore);
}

int End() {
  if (!holding) return 0;
  holding = false;
  // What came meanwhile is delivered to NoteSignal here, before the old actions return.
  sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
  for (size_t i = 0; i < std::size(kHeldSignals); ++i) {
    if (caught[i]) sigaction(kHeldSignals[i], &actionBefore[i], nullptr);
    caught[i] = false;
  }
  const int sig = firstSignal;
  firstSignal = 0;
  return sig;
}

int Pending() {
  if (!holding) return 0;
  if (firstSignal != 0) return firstSignal;
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (size_t i = 0; i < std::size(kHeldSignals); ++i) {
    if (caught[i] && sigismember(&pending, kHeldSignals[i]) == 1) return kHeldSignals[i];
  }
  return 0;
}

void EndProgram(int request) {
  fflush(con::Out());
  fflush(con::Err());
  con::RestoreTerminalAndDie(request);
  // Only when the signal could not end the program (blocked since its start).
  _exit(128 + request);
}

}  // namespace hold
