// The external bridge's transport over real children of the shell: one that is not there, one
// that exits, and one that never answers, which costs the time-out and nothing more.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "sim/external_bridge.h"

namespace external {
namespace {

TEST(ExternalChild, AnEchoingChildIsTalkedToLineByLine) {
  // Says 3 to whatever it is asked: an answer to a count.
  PipeHidTransport echo(StartChild("while read -r line; do echo 3; done"));
  EXPECT_EQ(echo.CountDevices(1, 2), 3);
  EXPECT_EQ(echo.CountDevices(1, 2), 3);
  EXPECT_FALSE(echo.Unplugged());
}

TEST(ExternalChild, AChildThatIsGoneOrSilentIsUnpluggedWithinTheTimeOut) {
  for (const char* command :
       {"exit 3", "/nonexistent/model", "echo 1; exec sleep 30", "sleep 30", "cat >/dev/null"}) {
    SCOPED_TRACE(command);
    const auto start = std::chrono::steady_clock::now();
    {
      PipeHidTransport transport(StartChild(command), 300);
      transport.CountDevices(0x10C4, 0xEA90);
      EXPECT_EQ(transport.Open(0x10C4, 0xEA90, 0), HidOpenResult::NotFound);
      EXPECT_TRUE(transport.Unplugged());
    }
    // The time-out once, and ending a child that hangs takes no more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace external
