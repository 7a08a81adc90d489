// Where the screen is cleared: standard output on a pseudo-terminal, so the clears reach the
// transcript, while colours still show as markers and the keys come from a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/menu.h"
#include "app/startup.h"
#include "platform/console.h"
#include "tests/app/command_doubles.h"
#include "tests/app/expected_screens.h"
#include "tests/app/probe_gauge.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/screen_test.h"

namespace {

const std::string kClear = "\x1b[2J\x1b[H";

class ScreenClearsTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    doubles::Runs().clear();
    stop_ = false;
    screen_.clear();
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Bytes pass unchanged ("\n" stays "\n").
    termios modes{};
    ASSERT_EQ(tcgetattr(slave, &modes), 0);
    cfmakeraw(&modes);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);
    terminal_ = fdopen(slave, "w");
    ASSERT_NE(terminal_, nullptr);
    // The terminal is read while the program writes, so a long session never blocks on it.
    reader_ = std::thread([this] {
      char chunk[4096];
      for (;;) {
        pollfd p{master_, POLLIN, 0};
        const int ready = poll(&p, 1, 20);
        if (ready > 0 && (p.revents & POLLIN)) {
          const ssize_t got = read(master_, chunk, sizeof chunk);
          if (got <= 0) return;
          screen_.append(chunk, static_cast<size_t>(got));
        } else if (stop_) {
          return;
        }
      }
    });
  }
  void TearDown() override {
    Finish();
    if (terminal_) fclose(terminal_);
    if (master_ >= 0) close(master_);
    terminal_ = nullptr;
    master_ = -1;
    ScreenTest::TearDown();
  }

  // Input from a file (so the pause reads nothing), output to the terminal.
  void Keys(const std::string& keys) {
    SetInput(keys);
    con::SetStreams(terminal_, nullptr, con::In());
  }

  // Everything the terminal received, once the program is done.
  std::string Finish() {
    if (reader_.joinable()) {
      fflush(terminal_);
      stop_ = true;
      reader_.join();
    }
    return screen_;
  }

  // The transcript as the pieces whose order matters.
  std::string Outline() {
    const std::string screen = Finish();
    const std::pair<std::string, std::string> pieces[] = {
        {kClear, "clear"},
        {expected::kMenu, "menu"},
        {expected::kPause, "pause"},
        {"<13>--------------------------------------------------------\n\n", "not-found"},
        {"[ReadBatteryInfo]", "report"},
        {" BootRom = ", "status"},
    };
    std::vector<std::pair<size_t, std::string>> found;
    for (const auto& [text, name] : pieces)
      for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
        found.emplace_back(at, name);
    std::sort(found.begin(), found.end());
    std::string outline;
    for (const auto& f : found) outline += (outline.empty() ? "" : " ") + f.second;
    return outline;
  }

 private:
  int master_ = -1;
  FILE* terminal_ = nullptr;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::string screen_;
};

struct ClearCase {
  const char* keys;
  const char* outline;
};

TEST_F(ScreenClearsTest, MenuClearsBeforeAndAfterEachCommandAndOnAnUnboundKey) {
  const ClearCase cases[] = {
      {"1\n0\n", "status menu clear report pause clear status menu"},
      {"2\n0\n", "status menu clear pause clear status menu"},
      // An unbound key clears and redraws at once, with no pause.
      {"s\n0\n", "status menu clear status menu"},
      // The exit key neither clears nor pauses.
      {"0\n", "status menu"},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.keys);
    TearDown();
    SetUp();
    GaugeModel gauge{{50}};
    Keys(c.keys);
    EXPECT_EQ(RunMainMenu(), 0);
    EXPECT_EQ(Outline(), c.outline);
  }
}

TEST_F(ScreenClearsTest, StartUpClearsBeforeEachNotFoundScreenAndBeforeTheMenu) {
  fake::Fake().numDevicesQueue = {0, 0, 1};
  GaugeModel gauge{{50}};
  Keys("1234 5678\n10C4 EA90\n0\n");
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(Outline(), "clear not-found clear not-found clear status menu");
}

}  // namespace
