// What may end the program in the middle of a gauge write, tried on the built brennolt-sim with
// the pack kept in a state directory: a standard output whose reader has gone (a pager, `| head`)
// or that was closed from the start, and SIGINT, SIGTERM and SIGHUP. The writes that matter take
// real time, so the signals are sent on the real clock, while W is writing its rows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/signal_hold.h"
#include "tests/e2e/sim_runner.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kInterrupted[] = "      Interrupted: the flash command was finished first\n";
constexpr char kVerified[] = "      Verifying Flashing eeprom(data) = OK!\n";

// brennolt-sim as its own process: standard output on a pipe the test reads (and may close),
// standard input either a pipe or a pseudo-terminal, standard error discarded.
class Program {
 public:
  enum class Input { Pipe, Terminal };

  Program(const std::string& workDir, std::vector<std::string> env, Input input,
          std::vector<std::string> args = {}) {
    int outPipe[2];
    int inPipe[2] = {-1, -1};
    int slave = -1;
    if (pipe(outPipe) != 0) return;
    if (input == Input::Pipe ? pipe(inPipe) != 0
                             : openpty(&in_, &slave, nullptr, nullptr, nullptr) != 0) {
      return;
    }
    if (input == Input::Pipe) in_ = inPipe[1];
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // A job of its own, as a shell starts it, so a signal can go to the whole job.
      setpgid(0, 0);
      dup2(input == Input::Pipe ? inPipe[0] : slave, 0);
      dup2(outPipe[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int fd = 3; fd < 64; ++fd) close(fd);
      // As a shell starts it: every signal at its default.
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
      std::vector<char*> envp;
      for (std::string& entry : env) envp.push_back(entry.data());
      envp.push_back(nullptr);
      std::vector<char*> argv{const_cast<char*>(BRENNOLT_SIM_PATH)};
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      if (chdir(workDir.c_str()) == 0) execve(BRENNOLT_SIM_PATH, argv.data(), envp.data());
      _exit(127);
    }
    close(outPipe[1]);
    out_ = outPipe[0];
    if (input == Input::Pipe) {
      close(inPipe[0]);
    } else {
      terminal_ = slave;
    }
  }

  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, terminal_}) {
      if (fd >= 0) close(fd);
    }
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return pid_ > 0 && out_ >= 0 && in_ >= 0; }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(in_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void EndInput() {
    close(in_);
    in_ = -1;
  }

  // Reads standard output until text has arrived; false when the time ran out or output ended.
  bool ReadUntil(const std::string& text, int timeoutMs = 20000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !Pump(static_cast<int>(left))) return false;
    }
    return true;
  }

  // The reader goes away, as `head` does once it has its bytes.
  void CloseOutput() {
    close(out_);
    out_ = -1;
  }

  // Waits until the program reads a single key from the terminal (line input switched off), or
  // until it reads lines again.
  bool WaitForKeyRead(int timeoutMs = 20000) { return WaitForLineInput(false, timeoutMs); }
  bool WaitForLineRead(int timeoutMs = 20000) { return WaitForLineInput(true, timeoutMs); }

  bool WaitForLineInput(bool on, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      termios modes{};
      if (tcgetattr(terminal_, &modes) == 0 && ((modes.c_lflag & ICANON) != 0) == on) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void Signal(int sig) { kill(pid_, sig); }
  // To the whole job, as Ctrl+C at a terminal does.
  void SignalJob(int sig) { kill(-pid_, sig); }

  // The status as a shell reports it (128 + n for a program ended by signal n), reading what
  // is left of standard output; -1 when the program had to be killed at the time limit.
  int Finish(int timeoutMs = 60000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
      while (out_ >= 0 && Pump(0)) {
      }
      const int done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ended_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ended_ = true;
    while (out_ >= 0 && Pump(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out;

 private:
  bool Pump(int timeoutMs) {
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got <= 0) return false;
    out.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int terminal_ = -1;
  bool ended_ = false;
};

// A pack of the family with its state kept in the bench's state directory, and an image to write
// that differs from what the pack holds in every row.
class PackWrite {
 public:
  explicit PackWrite(const std::string& mode) : mode_(mode) {
    const SimRun backup = bench_.Run("R\nn\n0\n", Settings());
    EXPECT_EQ(backup.exitCode, 0);
    image_ = bench_.Read("EEPROM.bin");
    for (size_t i = 0; i < image_.size(); ++i) image_[i] ^= static_cast<uint8_t>(0x5A + i);
    bench_.Write("EEPROM-WR.bin", image_);
  }

  std::vector<std::string> Settings() const {
    return {"BRENNOLT_SIM=" + mode_, "BRENNOLT_SIM_STATE=" + bench_.StateDir()};
  }
  std::vector<std::string> Environment(bool realClock) const {
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    if (!realClock) env.push_back("BRENNOLT_SIM_FAST=1");
    for (const std::string& s : Settings()) env.push_back(s);
    return env;
  }

  const Bench& bench() const { return bench_; }
  const Bytes& image() const { return image_; }
  // What the pack's data flash holds now: the bench keeps no file until a command changed it,
  // and until then the pack holds what the backup read.
  Bytes PackData() const {
    const std::string family = mode_.substr(0, mode_.find('-'));
    std::ifstream file(bench_.StateDir() + "/" + family + "-data.bin", std::ios::binary);
    if (!file) return bench_.Read("EEPROM.bin");
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }

 private:
  std::string mode_;
  Bench bench_;
  Bytes image_;
};

// A pager that quits after the first screen: W's output goes nowhere from its first pause on,
// and the pack still gets the whole image.
class ClosedOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(ClosedOutput, WriteStillFinishesTheImageAndTheProgramEndsNormally) {
  PackWrite pack(GetParam());
  Program program(pack.bench().Work(), pack.Environment(false), Program::Input::Terminal);
  ASSERT_TRUE(program.Started());
  program.Type("W\n");
  ASSERT_TRUE(program.ReadUntil("Press any key to continue . . . ")) << program.out;
  ASSERT_TRUE(program.WaitForKeyRead());
  program.CloseOutput();
  program.Type(" ");  // W's own pause, then the erase and the rows into a closed pipe
  ASSERT_TRUE(program.WaitForKeyRead());
  program.Type(" ");  // the pause after W
  ASSERT_TRUE(program.WaitForLineRead());
  program.Type("0\n");
  EXPECT_EQ(program.Finish(), 0);
  EXPECT_TRUE(pack.PackData() == pack.image()) << "the pack does not hold the image";
}

INSTANTIATE_TEST_SUITE_P(Packs, ClosedOutput, ::testing::Values("bq8030-rom", "bq9000-rom"));

// Standard output closed before the program starts (`brennolt >&-`): the backup file must not
// take its descriptor and get the screens written into it.
TEST(ClosedOutputAtStart, BackupHoldsThePackAndNothingElse) {
  PackWrite pack("bq9000-rom");
  Bench other;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int keys = open((other.Root() + "/keys").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (keys < 0 || write(keys, "R\nn\n0\n", 6) != 6 || lseek(keys, 0, SEEK_SET) != 0) _exit(126);
    dup2(keys, 0);
    close(keys);
    close(1);
    close(2);
    std::vector<std::string> env = pack.Environment(false);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(BRENNOLT_SIM_PATH), nullptr};
    if (chdir(other.Work().c_str()) == 0) execve(BRENNOLT_SIM_PATH, argv, envp.data());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(other.Read("EEPROM.bin") == pack.bench().Read("EEPROM.bin"))
      << "the backup differs from the pack";
}

// SIGINT, SIGTERM and SIGHUP during W's row writes wait for the verify, then end the program as
// the signal would have; a second one changes nothing. At the menu they end it at once.
class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, DuringAWriteWaitsForTheVerifyThenEndsTheProgram) {
  const int sig = GetParam();
  PackWrite pack("bq8030-rom");
  Program program(pack.bench().Work(), pack.Environment(true), Program::Input::Pipe);
  ASSERT_TRUE(program.Started());
  program.Type("W\n0\n");
  program.EndInput();
  // About a second into W: the erase is done and the rows are being written.
  ASSERT_TRUE(program.ReadUntil("Erasing EEPROM(data) - Done\n")) << program.out;
  program.Signal(sig);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  program.Signal(sig);
  EXPECT_EQ(program.Finish(), 128 + sig);
  const std::string& out = program.out;
  ASSERT_NE(out.find(kVerified), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find(kVerified) + std::strlen(kVerified)),
            std::string(49, '-') + "\n\n" + kInterrupted);
  EXPECT_TRUE(pack.PackData() == pack.image()) << "the pack does not hold the image";
}

// The command line's write holds Ctrl+C the same way (the same hold; the menu's test above
// covers every signal): the image is written and verified, then the program ends as the signal
// would have ended it.
TEST(CommandLineSignal, DuringAWriteWaitsForTheVerifyThenEndsTheProgram) {
  const int sig = SIGINT;
  PackWrite pack("bq8030-rom");
  Program program(pack.bench().Work(), pack.Environment(true), Program::Input::Pipe,
                  {"write", "EEPROM-WR.bin", "--yes", "--single-read", "--backup", "B.bin"});
  ASSERT_TRUE(program.Started());
  program.EndInput();
  // The backup's line comes right before the erase; a second and a half later (the erase's
  // pause is one second) the rows are being written.
  ASSERT_TRUE(program.ReadUntil("B.bin: 2048 bytes")) << program.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  program.SignalJob(sig);
  EXPECT_EQ(program.Finish(), 128 + sig);
  EXPECT_NE(program.out.find("EEPROM-WR.bin equals the data flash (64 rows)\n"), std::string::npos)
      << program.out;
  EXPECT_TRUE(pack.PackData() == pack.image()) << "the pack does not hold the image";
}

TEST_P(EndingSignal, AtTheMenuEndsTheProgramAtOnce) {
  const int sig = GetParam();
  PackWrite pack("bq8030-rom");
  Program program(pack.bench().Work(), pack.Environment(false), Program::Input::Pipe);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.ReadUntil("ВАШ ВЫБОР: ")) << program.out;
  const auto sent = Clock::now();
  program.Signal(sig);
  EXPECT_EQ(program.Finish(), 128 + sig);
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
  EXPECT_EQ(program.out.find("Interrupted"), std::string::npos);
}

// W's own pause comes before its first write: a signal there ends the program at once, with the
// terminal's line input back, and the pack as it was.
TEST_P(EndingSignal, AtThePauseBeforeTheEraseEndsTheProgramAndLeavesThePack) {
  const int sig = GetParam();
  PackWrite pack("bq8030-rom");
  const Bytes before = pack.PackData();
  ASSERT_FALSE(before.empty());
  Program program(pack.bench().Work(), pack.Environment(false), Program::Input::Terminal);
  ASSERT_TRUE(program.Started());
  program.Type("W\n");
  ASSERT_TRUE(program.ReadUntil("Press any key to continue . . . ")) << program.out;
  ASSERT_TRUE(program.WaitForKeyRead());
  program.Signal(sig);
  EXPECT_EQ(program.Finish(), 128 + sig);
  EXPECT_TRUE(program.WaitForLineRead(0));
  EXPECT_EQ(program.out.find("Interrupted"), std::string::npos);
  EXPECT_TRUE(pack.PackData() == before) << "the pack was changed";
}

// R is not held: a signal while it reads ends the program at once, and takes the half-written
// temporary file with it; the earlier image stays as it was.
TEST_P(EndingSignal, DuringAReadEndsTheProgramAndLeavesNoTemporaryFile) {
  const int sig = GetParam();
  PackWrite pack("bq9000-rom");
  const Bytes earlier(57344, 0x3C);
  pack.bench().Write("PROGRAM.bin", earlier);
  Program program(pack.bench().Work(), pack.Environment(true), Program::Input::Pipe);
  ASSERT_TRUE(program.Started());
  program.Type("R\ny\n0\n");
  program.EndInput();
  // The program flash's rows pause 5 ms each: some seconds of reading on the real clock.
  ASSERT_TRUE(program.ReadUntil("Reading Program flash\n" + std::string(52, '-') + "\n"))
      << program.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  program.Signal(sig);
  EXPECT_EQ(program.Finish(), 128 + sig);
  EXPECT_EQ(program.out.find("Reading Program flash = Done!"), std::string::npos) << program.out;
  EXPECT_FALSE(std::filesystem::exists(pack.bench().Work() + "/PROGRAM.bin.tmp"));
  EXPECT_TRUE(pack.bench().Read("PROGRAM.bin") == earlier) << "the earlier image changed";
}

// Ctrl+C at the terminal goes to the whole job: through an external bridge it must reach the
// program, which finishes its write first, and not the bridge the write goes through.
TEST(ExternalBridgeSignal, CtrlCDuringAWriteReachesTheProgramAndNotTheBridge) {
  PackWrite pack("bq8030-rom");
  std::vector<std::string> env = pack.Environment(true);
  env.push_back("BRENNOLT_SIM_EXTERNAL=" + ServeCommand());
  Program program(pack.bench().Work(), env, Program::Input::Pipe);
  ASSERT_TRUE(program.Started());
  program.Type("W\n0\n");
  program.EndInput();
  ASSERT_TRUE(program.ReadUntil("Erasing EEPROM(data) - Done\n")) << program.out;
  program.SignalJob(SIGINT);
  EXPECT_EQ(program.Finish(), 128 + SIGINT);
  const std::string& out = program.out;
  ASSERT_NE(out.find(kVerified), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find(kVerified) + std::strlen(kVerified)),
            std::string(49, '-') + "\n\n" + kInterrupted);
  EXPECT_TRUE(pack.PackData() == pack.image()) << "the pack does not hold the image";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// The external bridge's child starts as a shell would start it: SIGPIPE at its default and no
// signal blocked, whatever the program ignores or holds at that moment.
TEST(ExternalBridgeChild, StartsWithTheSignalsAShellGivesIt) {
  const auto pipeBefore = signal(SIGPIPE, SIG_IGN);
  hold::Begin();
  ChildProcess child;
  const bool started = child.Start("grep -E '^Sig(Blk|Ign):' /proc/self/status");
  hold::End();
  signal(SIGPIPE, pipeBefore);
  ASSERT_TRUE(started);
  for (const char* field : {"SigBlk:", "SigIgn:"}) {
    std::string line;
    ASSERT_EQ(child.ReadLine(line, 10000, 100), ChildProcess::Got::Line);
    ASSERT_EQ(line.rfind(field, 0), 0u) << line;
    const unsigned long long mask = std::stoull(line.substr(std::strlen(field)), nullptr, 16);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
      EXPECT_EQ(mask >> (sig - 1) & 1, 0u) << field << " " << sigabbrev_np(sig);
    }
  }
}

}  // namespace
}  // namespace e2e
