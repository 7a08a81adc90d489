// The screen conventions: the pause, clearing and colours, on redirected streams and on a real
// terminal (a pseudo-terminal stands in for the user's console).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/screen.h"
#include "tests/app/expected_screens.h"
#include "tests/support/screen_test.h"

namespace {

class RedirectedConsoleTest : public ScreenTest {};

TEST_F(RedirectedConsoleTest, PauseReadsNothingAndClearAndColoursPrintNothing) {
  SetInput("x\n");
  PauseScreen();
  ClearScreen();
  con::SetColourMarkers(false);
  SetColour(12);
  EXPECT_EQ(Output(), "Press any key to continue . . . \n");
  EXPECT_EQ(expected::Rest(con::In()), "x\n");
}

// A pseudo-terminal: the program writes to and reads from its slave side; the test plays the
// user's terminal on the master side.
class TerminalConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    out_ = fdopen(dup(slave_), "w");
    in_ = fdopen(dup(slave_), "r");
    ASSERT_TRUE(out_ && in_);
    con::SetStreams(out_, nullptr, in_);
    con::SetColourMarkers(false);
  }
  void TearDown() override {
    con::SetStreams(nullptr, nullptr, nullptr);
    if (out_) fclose(out_);
    if (in_) fclose(in_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  // What the terminal received so far.
  std::string Screen() {
    fflush(out_);
    std::string text;
    char chunk[256];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      ssize_t got = read(master_, chunk, sizeof chunk);
      if (got <= 0) break;
      text.append(chunk, static_cast<size_t>(got));
    }
    return text;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int master_ = -1;
  int slave_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
};

// Colour 15, the screens' plain text, is the terminal's own foreground: readable on a light
// background too.
TEST_F(TerminalConsoleTest, ColoursAndClearBecomeAnsiSequences) {
  for (uint16_t colour : {10, 11, 12, 13, 14, 15}) SetColour(colour);
  ClearScreen();
  EXPECT_EQ(Screen(), "\x1b[92m\x1b[96m\x1b[91m\x1b[95m\x1b[93m\x1b[39m\x1b[2J\x1b[H");
}

// NO_COLOR set to anything but the empty string turns every colour off; clearing stays.
TEST_F(TerminalConsoleTest, NoColorTurnsTheColoursOff) {
  const char* before = std::getenv("NO_COLOR");
  const std::string saved = before != nullptr ? before : "";
  for (const char* value : {"1", "", "yes"}) {
    SCOPED_TRACE(std::string("NO_COLOR=") + value);
    setenv("NO_COLOR", value, 1);
    const bool shown = *value == '\0';
    EXPECT_EQ(con::ColoursShown(), shown);
    SetColour(12);
    ClearScreen();
    EXPECT_EQ(Screen(), std::string(shown ? "\x1b[91m" : "") + "\x1b[2J\x1b[H");
  }
  unsetenv("NO_COLOR");
  EXPECT_TRUE(con::ColoursShown());
  if (before != nullptr) setenv("NO_COLOR", saved.c_str(), 1);
}

TEST_F(TerminalConsoleTest, PauseTakesOneKeyUnechoedAndRestoresTheModes) {
  // The user presses two keys once the pause waits for one; should it never switch to
  // single keys, end the line after a while so the test fails instead of hanging.
  std::atomic<bool> done{false};
  std::thread user([&] {
    termios modes{};
    for (int i = 0; i < 300 && !done; ++i) {
      if (tcgetattr(slave_, &modes) == 0 && !(modes.c_lflag & ICANON)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Type("kz");
    for (int i = 0; i < 100 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) Type("\n");
  });
  PauseScreen();
  done = true;
  user.join();

  // No echo of the key; the terminal turns "\n" into "\r\n".
  EXPECT_EQ(Screen(), "Press any key to continue . . . \r\n");
  termios modes{};
  ASSERT_EQ(tcgetattr(slave_, &modes), 0);
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  // Only the one key was taken.
  Type("\n");
  char line[8] = {};
  ASSERT_NE(fgets(line, sizeof line, in_), nullptr);
  EXPECT_STREQ(line, "z\n");
}

// Ended by a signal while the pause waits for its key: the terminal gets its echo and line
// editing back before the program dies of that signal.
TEST_F(TerminalConsoleTest, SignalDuringThePauseRestoresTheModesAndEndsByIt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PauseScreen();
      _exit(0);
    }
    termios modes{};
    bool raw = false;
    for (int i = 0; i < 300 && !raw; ++i) {
      raw = tcgetattr(slave_, &modes) == 0 && !(modes.c_lflag & ICANON);
      if (!raw) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, raw ? sig : SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(raw) << "the pause never switched to single keys";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    ASSERT_EQ(tcgetattr(slave_, &modes), 0);
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    Screen();
  }
}

}  // namespace
