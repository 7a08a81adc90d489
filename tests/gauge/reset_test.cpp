/*
 * Tests ResetDevice against the fake HID-SMBus bridge. In every gauge mode it must print the
 * banner, make exactly one write, pause, and report Done. When the gauge does not acknowledge, or
 * one bridge call fails, the screen must show that call's error line and then end in FAILED.
 * Screens are compared through Visible, so only the colour in force before each text counts.
 */
#include "gauge/reset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/gauge/sbs_pack.h"
#include "tests/support/screen_test.h"

namespace {

using gauge_test::Visible;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// A rule of 49 dashes frames both the banner and the result.
const std::string kRule49 = std::string(49, '-') + "\n";

const std::string kBanner = "<13>" + kRule49 +
                            "<14>               BRENNOLT\n\n"
                            "<12>               RESET <15>Device bq9000\n"
                            "<13>" +
                            kRule49 +
                            "\n"
                            "<14>               Reset Device bq9000\n\n"
                            "<11>                     Pause...\n\n";

const std::string kDone =
    "<11>" + kRule49 + "<10>           Reset Device bq9000 = Done!\n<11>" + kRule49 + "\n";
const std::string kFailed =
    "<11>" + kRule49 + "<12>           Reset Device bq9000 = FAILED!\n<11>" + kRule49 + "\n";

class ResetTest : public ScreenTest {};

class ResetModeTest : public ResetTest, public ::testing::WithParamInterface<GaugeMode> {};

TEST_P(ResetModeTest, SendsTheResetWordInEveryMode) {
  session.gaugeMode = GetParam();
  ResetDevice();
  EXPECT_EQ(Visible(Output()), kBanner + kDone);
  // Exactly one write, with these three bytes, and no address read at all, whatever the mode.
  const std::vector<std::vector<uint8_t>> expected = {{0x49, 0x02, 0x05}};
  EXPECT_EQ(fake::Fake().Writes(), expected);
  EXPECT_EQ(fake::Fake().CallsNamed("HidSmbus_WriteRequest").at(0).args.at(0), 0x16);
  EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 0u);
  // The write's own pause, then the two seconds the gauge takes to restart.
  std::vector<int64_t> pauses;
  // The fake clock's total must equal the sum of the recorded sleeps, 1 + 2000 = 2001 ms.
  for (const fake::Call& call : fake::Fake().CallsNamed("Sleep")) pauses.push_back(call.args.at(0));
  EXPECT_EQ(pauses, (std::vector<int64_t>{1, 2000}));
  EXPECT_EQ(clk::SleptMs(), 2001u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ResetModeTest,
                         ::testing::Values(ModeNormal, ModeBootRom9000, ModeBootRom80xx,
                                           ModeCalibration));

struct FailureCase {
  const char* name;
  const char* failingCall;  // scripted to fail once; empty: the gauge does not acknowledge
  HID_SMBUS_STATUS status;
  const char* errorLine;
};

// Makes gtest print each parameter by its name instead of as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ResetFailureTest : public ResetTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ResetFailureTest, AFailedWriteIsNeverReportedDone) {
  const FailureCase& c = GetParam();
  // With no failing call named, every write is refused through onWrite; otherwise only the named
  // bridge call returns the given status, once.
  if (std::string(c.failingCall).empty()) {
    fake::Fake().onWrite = [](const std::vector<uint8_t>&) { return false; };
  } else {
    fake::Fake().statuses[c.failingCall] = {c.status};
  }
  ResetDevice();
  std::string screen = Visible(Output());
  EXPECT_EQ(screen.rfind(kBanner, 0), 0u);
  EXPECT_THAT(screen, HasSubstr(c.errorLine));
  // The error line must come before the FAILED box, which must end the screen.
  EXPECT_LT(screen.find(c.errorLine), screen.find(kFailed));
  EXPECT_THAT(screen, EndsWith(kFailed));
  EXPECT_THAT(screen, ::testing::Not(HasSubstr("Done!")));
  EXPECT_EQ(clk::SleptMs(), 2001u);  // the pause is kept
}

// Each error line names the failing call and its status in hex.
const FailureCase kFailureCases[] = {
    {"NotAcknowledged", "", 0, "HID_SMBUS_S0_ERROR"},
    {"WriteRequestFails", "HidSmbus_WriteRequest", HID_SMBUS_DEVICE_IO_FAILED,
     " Write Request error: 0x14\n"},
    {"StatusAnswerFails", "HidSmbus_GetTransferStatusResponse", HID_SMBUS_READ_TIMED_OUT,
     " Get Transfer Status Response error: 0x12\n"},
};

// Each case's name becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(Failures, ResetFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
