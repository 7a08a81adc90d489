// Start-up: finding the bridge (with the not-found screen and a typed VID/PID pair), opening
// and configuring it, and how each failure ends the program.
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "tests/app/expected_screens.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/screen_test.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

namespace {

class StartupTest : public ScreenTest {};

struct StartupFailure {
  const char* call;
  HID_SMBUS_STATUS status;
  std::string lines;  // everything printed, colours included
};

const char* kStartupCalls[] = {"HidSmbus_GetNumDevices", "HidSmbus_Open", "HidSmbus_GetPartNumber",
                               "HidSmbus_SetSmbusConfig", "HidSmbus_SetGpioConfig"};

TEST_F(StartupTest, EachFailurePrintsItsLinesAndEndsWithItsStatus) {
  const StartupFailure cases[] = {
      // The count failure leaves the console red.
      {"HidSmbus_GetNumDevices", 0x04,
       "<12>  Get Num Devices error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n"},
      {"HidSmbus_GetNumDevices", 0x14, "<12>  Get Num Devices error: 0x14\n"},
      {"HidSmbus_Open", 0x01, "<12>  HidSmbus_Open error: 0x01\n HID_SMBUS_DEVICE_NOT_FOUND\n<15>"},
      {"HidSmbus_Open", 0x02, "<12>  HidSmbus_Open error: 0x02\n<15>"},
      {"HidSmbus_Open", 0x03,
       "<12>  HidSmbus_Open error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n<15>"},
      {"HidSmbus_Open", 0x04,
       "<12>  HidSmbus_Open error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n<15>"},
      {"HidSmbus_Open", 0x14, "<12>  HidSmbus_Open error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n<15>"},
      // The one open failure the user can mend says how.
      {"HidSmbus_Open", 0x15,
       "<12>  HidSmbus_Open error: 0x15\n HID_SMBUS_DEVICE_ACCESS_ERROR\n<12>  The bridge is "
       "there but cannot be opened: check its permissions (udev rule) or close the program "
       "that holds it\n<15>"},
      {"HidSmbus_Open", 0x16,
       "<12>  HidSmbus_Open error: 0x16\n HID_SMBUS_DEVICE_NOT_SUPPORTED\n<15>"},
      {"HidSmbus_SetSmbusConfig", 0x03,
       "<12>  HidSmbus_SetSmbusConfig error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n<15>"},
      {"HidSmbus_SetSmbusConfig", 0x04,
       "<12>  HidSmbus_SetSmbusConfig error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n<15>"},
      {"HidSmbus_SetSmbusConfig", 0x14,
       "<12>  HidSmbus_SetSmbusConfig error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n<15>"},
      // Named for Open, not for this call.
      {"HidSmbus_SetSmbusConfig", 0x15, "<12>  HidSmbus_SetSmbusConfig error: 0x15\n<15>"},
      {"HidSmbus_SetGpioConfig", 0x03,
       "<12>  Set Gpio Config error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n<15>"},
      {"HidSmbus_SetGpioConfig", 0x04, "<12>  Set Gpio Config error: 0x04\n<15>"},
      {"HidSmbus_SetGpioConfig", 0x14,
       "<12>  Set Gpio Config error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n<15>"},
  };
  for (const StartupFailure& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " status " + std::to_string(c.status));
    ResetGaugeSession();
    fake::Reset();
    ClearOutput();
    SetInput("1\n0\n");
    fake::Fake().statuses[c.call] = {c.status};

    EXPECT_EQ(RunProgram(), c.status);
    EXPECT_EQ(Output(), c.lines);
    // The calls up to the failing one, and none after it (the bridge stays open).
    std::vector<std::string> made;
    for (const char* name : kStartupCalls) {
      made.push_back(name);
      if (name == std::string(c.call)) break;
    }
    EXPECT_THAT(fake::Fake().Names(), ElementsAreArray(made));
  }
}

TEST_F(StartupTest, ConfiguresTheBridgeWithTheFixedValuesThenClosesOnExit) {
  SetInput("0\n");
  EXPECT_EQ(RunProgram(), 0);

  const auto& calls = fake::Fake().calls;
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0].name, "HidSmbus_GetNumDevices");
  EXPECT_THAT(calls[0].args, ElementsAre(0x10C4, 0xEA90));
  EXPECT_EQ(calls[1].name, "HidSmbus_Open");
  EXPECT_THAT(calls[1].args, ElementsAre(0, 0x10C4, 0xEA90));
  EXPECT_EQ(calls[2].name, "HidSmbus_GetPartNumber");
  EXPECT_EQ(calls[3].name, "HidSmbus_SetSmbusConfig");
  EXPECT_THAT(calls[3].args, ElementsAre(50000, 0x02, 0, 900, 900, 0, 10));
  EXPECT_EQ(calls[4].name, "HidSmbus_SetGpioConfig");
  EXPECT_THAT(calls[4].args, ElementsAre(0x08, 0x08, 0x06, 0));
  EXPECT_EQ(fake::Fake().Count("HidSmbus_GetPartNumber"), 1u);
  EXPECT_EQ(session.bridgeVersion, 2);
  // Closed once, with the handle Open gave.
  EXPECT_EQ(fake::Fake().Count("HidSmbus_Close"), 1u);
  EXPECT_EQ(calls.back().name, "HidSmbus_Close");
  EXPECT_THAT(calls.back().args, ElementsAre(1));
  EXPECT_EQ(fake::Fake().Count("HidSmbus_GetNumDevices"), 1u);
}

TEST_F(StartupTest, BridgeVersionIsLearntSilentlyAndAFailureCountsAsNotVersionOne) {
  std::vector<std::string> screens;
  for (const HID_SMBUS_STATUS failure : {HID_SMBUS_SUCCESS, HID_SMBUS_DEVICE_IO_FAILED}) {
    SCOPED_TRACE(failure);
    ResetGaugeSession();
    fake::Reset();
    ClearOutput();
    fake::Fake().deviceVersion = 1;
    fake::Fake().statuses["HidSmbus_GetPartNumber"] = {failure};
    SetInput("0\n");
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(session.bridgeVersion, failure == HID_SMBUS_SUCCESS ? 1 : 0);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_GetPartNumber"), 1u);
    screens.push_back(Output());
  }
  EXPECT_EQ(screens[0], screens[1]);  // nothing shown either way
}

TEST_F(StartupTest, NotFoundScreenAsksForAPairUntilABridgeIsCounted) {
  fake::Fake().numDevicesQueue = {0, 0, 1};
  // A short wrong pair, then the default pair in full, each read with its newline; the
  // input-flush after the second entry, and then the menu, meet the end of input.
  SetInput("1234 567\n10C4 EA90\n");

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_THAT(
      Output(),
      StartsWith(expected::NotFoundScreen(0x10C4, 0xEA90) + expected::VidPidPrompt() + "<11>" +
                 expected::NotFoundScreen(0x1234, 0x5670) + expected::VidPidPrompt() + "<11>"));
  std::vector<std::vector<int64_t>> counted;
  for (const fake::Call& c : fake::Fake().CallsNamed("HidSmbus_GetNumDevices"))
    counted.push_back(c.args);
  EXPECT_EQ(counted, (std::vector<std::vector<int64_t>>{
                         {0x10C4, 0xEA90}, {0x1234, 0x5670}, {0x10C4, 0xEA90}}));
  ASSERT_EQ(fake::Fake().Count("HidSmbus_Open"), 1u);
  EXPECT_THAT(fake::Fake().CallsNamed("HidSmbus_Open")[0].args, ElementsAre(0, 0x10C4, 0xEA90));
  EXPECT_EQ(fake::Fake().Count("HidSmbus_Close"), 1u);
}

// Nine-character pairs leave nothing behind, and nothing of what follows is skipped: every
// typed pair is counted in turn.
TEST_F(StartupTest, EveryTypedPairIsCountedInOrder) {
  fake::Fake().numDevices = 0;
  SetInput("1111 1111\n2222 2222\n3333 3333\n4444 4444\n");

  EXPECT_EQ(RunProgram(), 1);

  std::vector<std::vector<int64_t>> counted;
  for (const fake::Call& c : fake::Fake().CallsNamed("HidSmbus_GetNumDevices"))
    counted.push_back(c.args);
  EXPECT_EQ(counted, (std::vector<std::vector<int64_t>>{{0x10C4, 0xEA90},
                                                        {0x1111, 0x1111},
                                                        {0x2222, 0x2222},
                                                        {0x3333, 0x3333},
                                                        {0x4444, 0x4444}}));
}

// The key typed after the pair that finds the bridge is the menu's first key.
TEST_F(StartupTest, FirstMenuKeyAfterAFoundPairIsTaken) {
  for (const char* pair : {"10C4 EA90\n", "10c4 ea90 plus more\n", "10C4\n"}) {
    SCOPED_TRACE(pair);
    ResetGaugeSession();
    fake::Reset();
    ClearOutput();
    fake::Fake().numDevicesQueue = {0, 1};
    // Key 2 does nothing but pause; then 0 leaves.
    SetInput(std::string(pair) + "2\n0\n");

    EXPECT_EQ(RunProgram(), 0);

    const std::string out = Output();
    EXPECT_EQ(expected::Occurrences(out, "ВАШ ВЫБОР"), 2u);
    EXPECT_EQ(expected::Occurrences(out, "Press any key to continue"), 1u);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_Close"), 1u);
  }
}

TEST_F(StartupTest, EndOfInputAtThePromptEndsWithCodeOne) {
  fake::Fake().numDevices = 0;
  // One full pair, taken with its newline: the second prompt finds nothing to read (no
  // empty entry of a pair of zeros that nobody typed).
  SetInput("1234 5678\n");

  EXPECT_EQ(RunProgram(), 1);

  EXPECT_EQ(Output(), expected::NotFoundScreen(0x10C4, 0xEA90) + expected::VidPidPrompt() + "<11>" +
                          expected::NotFoundScreen(0x1234, 0x5678) + expected::VidPidPrompt() +
                          expected::kEndOfInputAtVidPid);
  EXPECT_EQ(fake::Fake().Count("HidSmbus_GetNumDevices"), 2u);
  EXPECT_EQ(fake::Fake().Count("HidSmbus_Open"), 0u);
}

}  // namespace
