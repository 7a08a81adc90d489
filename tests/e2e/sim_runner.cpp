/*
 * Runs brennolt-sim, or another program, as a child process for end-to-end tests. A Bench owns a
 * temporary directory made with mkdtemp, whose "work" subdirectory becomes the child's working
 * directory. Run and RunArgs put the kind's settings before the caller's and pass them to
 * RunProgram, which forks, redirects the standard streams to files, execs, waits under a time
 * limit and reads the output files back. TerminalSession instead forks onto a pseudo-terminal and
 * collects everything read from the master side in screen_. Expect scans that text forward from
 * the last match, and Finish keeps draining output both before and after it reaps the child.
 */
#include "tests/e2e/sim_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// Time limit for each RunProgram child; a child that overruns is killed with SIGKILL and its run
// reports -1.
constexpr int kRunLimitMs = 30000;

// Builds the child's whole environment: a fixed PATH and BRENNOLT_SIM_FAST=1, then settings in
// their order. Nothing comes from the test process, because ExecSim passes exactly this list to
// execve.
std::vector<std::string> Environment(const std::vector<std::string>& settings) {
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "BRENNOLT_SIM_FAST=1"};
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

// In the child: becomes program (brennolt-sim unless told) with exactly this environment.
// Never returns.
[[noreturn]] void ExecSim(const std::string& workDir, const std::vector<std::string>& env,
                          const char* program = BRENNOLT_SIM_PATH,
                          const std::vector<std::string>& args = {}) {
  // execve needs null-terminated char* arrays; these point into env and args, which stay alive
  // because execve either replaces the process or is followed by _exit.
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // If chdir fails, execve is skipped so the program never runs in the test's own directory; both
  // failures end with exit code 127.
  if (chdir(workDir.c_str()) == 0) execve(program, argv.data(), envp.data());
  // _exit, not exit, so the forked child neither runs the parent's atexit handlers nor flushes its
  // copied stdio buffers.
  _exit(127);
}

// Waits for pid up to limitMs, killing it when it overruns. The exit code, or -1.
int WaitFor(int pid, int limitMs) {
  // Polls with WNOHANG every 2 ms instead of blocking, so the deadline can be checked between
  // polls.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  for (;;) {
    const int done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // A failing waitpid reports -1 without killing anything.
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The blocking wait reaps the killed child so it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Only a normal exit yields 0..255; death by a signal gives -1, the same value as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

// Searching resumes after each match, so Count("aaaa", "aa") is 2, not 3.
int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

// Example: {external, timing, bridgeVersion 2} gives "external_timing_bridge2"; the default kind
// gives "built_in".
std::string KindName(const BenchKind& kind) {
  return std::string(kind.external ? "external" : "built_in") + (kind.timing ? "_timing" : "") +
         (kind.bridgeVersion != 0 ? "_bridge" + std::to_string(kind.bridgeVersion) : "");
}

// Always in the order external, timing, bridge; Run and RunArgs append the caller's settings after
// these.
std::vector<std::string> KindSettings(const BenchKind& kind) {
  std::vector<std::string> settings;
  if (kind.external) settings.push_back("BRENNOLT_SIM_EXTERNAL=" + ServeCommand());
  if (kind.timing) settings.push_back("BRENNOLT_SIM_TIMING=1");
  if (kind.bridgeVersion != 0) {
    settings.push_back("BRENNOLT_SIM_BRIDGE=" + std::to_string(kind.bridgeVersion));
  }
  return settings;
}

std::string ServeCommand() {
  return std::string(BRENNOLT_SIM_PATH) + " --serve";
}

// Uses TMPDIR when it is set and non-empty, else /tmp. mkdtemp replaces the six X's in place in
// pattern's buffer, so root_ is read back from pattern afterwards.
Bench::Bench(BenchKind kind) : kind_(kind) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/brennolt-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // Only work is created here; StateDir is not created. This overload of create_directory throws
  // on failure.
  std::filesystem::create_directory(Work());
}

Bench::~Bench() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(root_, ignored);
}

SimRun Bench::Run(const std::string& keys, const std::vector<std::string>& settings) const {
  std::vector<std::string> all = KindSettings(kind_);
  all.insert(all.end(), settings.begin(), settings.end());
  return RunProgram(BRENNOLT_SIM_PATH, keys, Environment(all));
}

std::string Bench::StartLine(const std::string& builtIn) const {
  // The built-in line is whatever the caller passes; only the external line is built here from
  // ServeCommand.
  if (!kind_.external) return builtIn;
  return "brennolt-sim: simulated bench, external bridge: " + ServeCommand() + "\n";
}

SimRun Bench::RunArgs(const std::vector<std::string>& args,
                      const std::vector<std::string>& settings, const std::string& input) const {
  std::vector<std::string> all = KindSettings(kind_);
  all.insert(all.end(), settings.begin(), settings.end());
  return RunProgram(BRENNOLT_SIM_PATH, input, Environment(all), args);
}

SimRun Bench::RunProgram(const std::string& program, const std::string& keys,
                         const std::vector<std::string>& env,
                         const std::vector<std::string>& args) const {
  // The three files sit in root_, beside work, so they never show up among the program's own
  // files; each run overwrites the previous run's files.
  const std::string in = root_ + "/stdin", out = root_ + "/stdout", err = root_ + "/stderr";
  // The temporary stream is flushed and closed at the end of this statement, before fork, so the
  // child reads every key and then end of input.
  std::ofstream(in, std::ios::binary) << keys;
  const int pid = fork();
  if (pid == 0) {
    const int fdIn = open(in.c_str(), O_RDONLY);
    const int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit code 126 marks a failed redirection, as distinct from the 127 that ExecSim uses.
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(126);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    ExecSim(Work(), env, program.c_str(), args);
  }
  SimRun run;
  // A failed fork returns the default SimRun: exitCode -1 and empty outputs.
  if (pid < 0) return run;
  run.exitCode = WaitFor(pid, kRunLimitMs);
  // The files are read only after the child has been reaped or killed, so they hold all of its
  // output.
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

Bytes Bench::Read(const std::string& name) const {
  const std::string text = Slurp(Work() + "/" + name);
  return Bytes(text.begin(), text.end());
}

void Bench::Write(const std::string& name, const Bytes& bytes) const {
  // trunc replaces any existing file; names are relative to the work directory.
  std::ofstream file(Work() + "/" + name, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

bool Bench::Exists(const std::string& name) const {
  return std::filesystem::exists(Work() + "/" + name);
}

TerminalSession::TerminalSession(const std::string& workDir,
                                 const std::vector<std::string>& settings,
                                 const std::vector<std::string>& args) {
  // Kind settings are not added here; the caller passes any it needs in settings.
  std::vector<std::string> env = Environment(settings);
  env.push_back("TERM=xterm");
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 120;
  // In the child, the pseudo-terminal's slave side becomes standard input, output and error, so
  // both output streams reach the one master_.
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) ExecSim(workDir, env, BRENNOLT_SIM_PATH, args);
}

TerminalSession::~TerminalSession() {
  // Kills and reaps the child only if Finish has not already reaped it.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool TerminalSession::Pump(int timeoutMs) {
  // Reads at most 4096 bytes per call; false on a timeout, a poll error or a closed terminal, all
  // of which callers treat as no more output.
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  if (got <= 0) return false;  // EIO: the program ended and the terminal closed
  screen_.append(buffer, static_cast<size_t>(got));
  return true;
}

bool TerminalSession::Expect(const std::string& text, int timeoutMs) {
  if (master_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Searching from matched_ means each Expect sees only output after the previous match.
    // Example: on the screen "a>b>", two Expect(">") calls match at 1 and then at 3.
    const size_t at = screen_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Waits for the remaining time; if Pump returns false before the text appears, Expect gives up
    // even when time is left.
    if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) return false;
  }
}

void TerminalSession::Type(const std::string& keys) {
  if (master_ < 0) return;
  size_t done = 0;
  while (done < keys.size()) {
    // A partial write continues from done, and EINTR retries; any other error, or a write of zero
    // bytes, stops silently.
    const ssize_t wrote = write(master_, keys.data() + done, keys.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

int TerminalSession::Finish(int timeoutMs) {
  if (pid_ <= 0) return -1;
  // Keep reading so the program never blocks on a full terminal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Drains output until 20 ms pass with nothing new or the deadline passes, so the program cannot
  // block on a full terminal before WaitFor.
  while (std::chrono::steady_clock::now() < deadline && Pump(20)) {
  }
  // WaitFor gets a fresh timeoutMs, so Finish can wait up to about twice timeoutMs in all.
  exitCode_ = WaitFor(pid_, timeoutMs);
  ended_ = true;
  // Once the child is reaped, this collects whatever it wrote just before ending.
  while (Pump(0)) {
  }
  return exitCode_;
}

unsigned TerminalSession::LocalModes() const {
  termios modes{};
  // The modes the child sets on its side of the terminal are read here through master_. A failure
  // returns 0, which WaitForModesOff takes as every mode being off.
  if (tcgetattr(master_, &modes) != 0) return 0;
  return static_cast<unsigned>(modes.c_lflag);
}

bool TerminalSession::WaitForModesOff(unsigned mask, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Checks every 1 ms until every bit of mask is clear or the deadline passes.
  while ((LocalModes() & mask) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace e2e
