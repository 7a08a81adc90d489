// Runs the built brennolt-sim the way a person or a script does: in a temporary working
// directory of its own, with the bench's settings in a clean environment (always
// BRENNOLT_SIM_FAST=1), keys on standard input or typed into a pseudo-terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<uint8_t>;

struct SimRun {
  int exitCode = -1;  // -1: killed after the time limit, or ended by a signal
  std::string out;
  std::string err;
};

// What stands behind brennolt-sim: its own simulated bridge, or the same model through the
// external bridge's pipe (brennolt-sim --serve as the child); either with the timing model.
struct BenchKind {
  bool external = false;
  bool timing = false;
  int bridgeVersion = 0;  // BRENNOLT_SIM_BRIDGE; 0: not set, the bench's default
};
// "built_in", "external_timing", ...: a name for test parameters.
std::string KindName(const BenchKind& kind);
// The settings that select the kind.
std::vector<std::string> KindSettings(const BenchKind& kind);

// A temporary directory: the program's working directory ("work") beside room for a state
// directory; removed with everything in it.
class Bench {
 public:
  explicit Bench(BenchKind kind = {});
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  std::string Root() const { return root_; }
  std::string Work() const { return root_ + "/work"; }
  std::string StateDir() const { return root_ + "/state"; }

  // Runs one session with keys as its whole standard input (end of input after them).
  // settings: "NAME=VALUE" entries of the bench's environment, after those of the kind.
  SimRun Run(const std::string& keys, const std::vector<std::string>& settings = {}) const;
  // The same with another program than brennolt-sim and its own environment (no kind), and
  // arguments after the program's name.
  SimRun RunProgram(const std::string& program, const std::string& keys,
                    const std::vector<std::string>& environment,
                    const std::vector<std::string>& args = {}) const;
  // brennolt-sim with these arguments (a command line), input as its standard input.
  SimRun RunArgs(const std::vector<std::string>& args,
                 const std::vector<std::string>& settings = {},
                 const std::string& input = "") const;

  // The bench's start line: builtIn (what brennolt-sim's own bench says), or the external
  // bridge's line naming its command.
  std::string StartLine(const std::string& builtIn) const;

  // Files of the working directory.
  Bytes Read(const std::string& name) const;
  void Write(const std::string& name, const Bytes& bytes) const;
  bool Exists(const std::string& name) const;

 private:
  std::string root_;
  BenchKind kind_;
};

// The command of the external bridge that the tests use: brennolt-sim --serve.
std::string ServeCommand();

// A session on a pseudo-terminal: both output streams arrive on it, mixed as a terminal
// shows them.
class TerminalSession {
 public:
  TerminalSession(const std::string& workDir, const std::vector<std::string>& settings,
                  const std::vector<std::string>& args = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Waits until text appears after what earlier Expect calls matched; false after the time
  // limit or when the program ended first. The limits only end a hung session: a whole read
  // under the sanitizers on a loaded machine can take tens of seconds.
  bool Expect(const std::string& text, int timeoutMs = 60000);
  void Type(const std::string& keys);
  // Waits for the program to end; its exit code, or -1.
  int Finish(int timeoutMs = 60000);
  // Everything the terminal received so far.
  const std::string& Screen() const { return screen_; }
  // The terminal's local modes (echo, canonical input) as they stand now.
  unsigned LocalModes() const;
  // Waits until the program has switched the modes in mask off (a key read in raw mode).
  bool WaitForModesOff(unsigned mask, int timeoutMs = 10000);

 private:
  bool Pump(int timeoutMs);

  int master_ = -1;
  int pid_ = -1;
  int exitCode_ = -1;
  bool ended_ = false;
  std::string screen_;
  size_t matched_ = 0;
};

// Number of times what occurs in text, not overlapping.
int Count(const std::string& text, const std::string& what);

}  // namespace e2e
