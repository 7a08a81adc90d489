// The program's pauses: what was printed before one is on the screen while it lasts.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/screen.h"
#include "tests/support/portable.h"
#include "tests/support/screen_test.h"

namespace {

class PauseTest : public ScreenTest {};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard output that is fully buffered (a Windows console): the pause still shows the text
// before it, and the pause itself stays on the virtual clock.
TEST_F(PauseTest, PauseShowsWhatWasPrintedBeforeItOnABufferedOutput) {
  const std::string dir = MakeTempDirectory("brennolt-clock-");
  ASSERT_NE(dir, "");
  const std::filesystem::path path = std::filesystem::path(dir) / "out.txt";
  FILE* out = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::setvbuf(out, nullptr, _IOFBF, 4096), 0);
  con::SetStreams(out, nullptr, nullptr);
  con::SetColourMarkers(false);

  Print("Please wait");
  const std::string beforePause = FileText(path);
  Sleep(1500);
  const std::string duringPause = FileText(path);

  con::SetStreams(nullptr, nullptr, nullptr);
  std::fclose(out);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  EXPECT_EQ(beforePause, "");  // the buffer holds it until something flushes
  EXPECT_EQ(duringPause, "Please wait");
  EXPECT_EQ(clk::NowMs(), 1500u);
  EXPECT_EQ(clk::SleptMs(), 1500u);
}

}  // namespace
