// A command that changes the gauge must not be cut short: while one runs, the requests to end
// the program (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl+C and Ctrl+Break) wait until it has
// finished, and the program then ends as that request would have ended it.
#pragma once

namespace hold {

// Starts holding the requests to end the program; nothing more while already holding.
void Begin();

// Stops holding. Returns the request that came meanwhile (POSIX: its signal number; of several
// different signals, one), or 0. A request that comes after this acts as it always does.
int End();

// While holding: the request that has come so far (it stays pending for End), or 0. A loop
// that may stop cleanly at any point (the monitor) holds the requests and looks here.
int Pending();

// Ends the program as that request would have: the terminal is put back (modes, colour), and
// POSIX dies of the signal itself (a shell sees 128 + its number), Windows exits with 130.
[[noreturn]] void EndProgram(int request);

// One command of a front end that may change the gauge. Its operations start holding at
// their first write (Begin), which may come late or never; the scope stops holding when the
// command is over, whichever way its front end leaves it, so holding never outlives it.
class CommandScope {
 public:
  CommandScope() = default;
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  // Stops holding; returns the request that came meanwhile (0 for none), for the front end
  // to say so and call EndProgram.
  int Finish() {
    finished_ = true;
    return End();
  }

  // A scope left without Finish ends the program now if a request came meanwhile.
  ~CommandScope() {
    if (finished_) return;
    const int request = End();
    if (request != 0) EndProgram(request);
  }

 private:
  bool finished_ = false;
};

}  // namespace hold
