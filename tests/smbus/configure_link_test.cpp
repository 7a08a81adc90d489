/*
 * Checks that ConfigureLink reads the bridge's SMBus settings and sends them straight back,
 * changing only the auto-read-respond flag, and that a failing library call prints its error
 * block. Each case resets the session, the fake bridge and the captured output before calling
 * ConfigureLink. This keeps one case's calls and text out of the next case's checks. The success
 * test compares the SetSmbusConfig arguments with what GetSmbusConfig reported. The failure test
 * checks the printed block, session.lastStatus and which calls were made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "smbus/link.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/screen_test.h"

namespace {

class ConfigureLinkTest : public ScreenTest {};

// Settings a bridge might hold that differ from every start-up value.
fake::SmbusConfig UnusualBridgeSettings() {
  fake::SmbusConfig c;
  c.bitRate = 100000;
  c.address = 0x50;
  c.autoReadRespond = 7;
  c.writeTimeout = 123;
  c.readTimeout = 456;
  c.sclLowTimeout = 1;
  c.transferRetries = 3;
  return c;
}

TEST_F(ConfigureLinkTest, WritesBackWhatTheBridgeReportsAndDerivesOnlyAutoReadRespond) {
  struct Case {
    int32_t forceReadResponse;
    HID_SMBUS_BOOL autoReadRespond;
  };
  // A forceReadResponse of 1 turns auto-read-respond off. Every other value tried here (0, 2 and
  // -1) turns it on, whatever the bridge held (7 here).
  for (Case c : std::vector<Case>{{1, 0}, {0, 1}, {2, 1}, {-1, 1}}) {
    SCOPED_TRACE(c.forceReadResponse);
    ResetGaugeSession();
    fake::Reset();
    ClearOutput();
    fake::Fake().config = UnusualBridgeSettings();
    session.deviceHandle = fake::Fake().handle;
    session.forceReadResponse = c.forceReadResponse;

    ConfigureLink();

    EXPECT_EQ(fake::Fake().Names(),
              (std::vector<std::string>{"HidSmbus_GetSmbusConfig", "HidSmbus_SetSmbusConfig"}));
    auto sets = fake::Fake().CallsNamed("HidSmbus_SetSmbusConfig");
    ASSERT_EQ(sets.size(), 1u);
    // Every argument except the third goes back exactly as read, for example 100000 and 0x50, and
    // the session fields below copy the same values.
    EXPECT_EQ(sets[0].args,
              (std::vector<int64_t>{100000, 0x50, c.autoReadRespond, 123, 456, 1, 3}));
    EXPECT_EQ(session.bitRate, 100000u);
    EXPECT_EQ(session.bridgeAddress, 0x50);
    EXPECT_EQ(session.autoReadRespond, c.autoReadRespond);
    EXPECT_EQ(session.writeTimeout, 123);
    EXPECT_EQ(session.readTimeout, 456);
    EXPECT_EQ(session.sclLowTimeout, 1);
    EXPECT_EQ(session.transferRetries, 3);
    EXPECT_EQ(session.lastStatus, 0);
    // A success prints only the opening colour mark and no error block.
    EXPECT_EQ(Output(), "<15>");
  }
}

TEST_F(ConfigureLinkTest, FailuresPrintTheirBlockAndAFailedGetSendsNoSet) {
  struct Case {
    const char* call;
    HID_SMBUS_STATUS status;
    std::string block;
  };
  const std::string get = "<12> HidSmbus_GetSmbusConfig error: 0x";
  // The set header starts with two spaces and the get header with one, so the two headers are not
  // interchangeable.
  const std::string set = "<12>  HidSmbus_SetSmbusConfig error: 0x";
  // Only some statuses add a name line: 0x12 after the get, and 0x10 or 0xFF after the set, print
  // the hex code alone.
  const std::vector<Case> cases = {
      {"HidSmbus_GetSmbusConfig", 0x03, get + "03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n<15>"},
      {"HidSmbus_GetSmbusConfig", 0x04, get + "04\n HID_SMBUS_INVALID_PARAMETER\n<15>"},
      {"HidSmbus_GetSmbusConfig", 0x14, get + "14\n HID_SMBUS_DEVICE_IO_FAILED\n<15>"},
      {"HidSmbus_GetSmbusConfig", 0x12, get + "12\n<15>"},
      {"HidSmbus_SetSmbusConfig", 0x03, set + "03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n<15>"},
      {"HidSmbus_SetSmbusConfig", 0x04, set + "04\n HID_SMBUS_INVALID_PARAMETER\n<15>"},
      {"HidSmbus_SetSmbusConfig", 0x14, set + "14\n HID_SMBUS_DEVICE_IO_FAILED\n<15>"},
      {"HidSmbus_SetSmbusConfig", 0x10, set + "10\n<15>"},
      {"HidSmbus_SetSmbusConfig", 0xFF, set + "FF\n<15>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.status));
    ResetGaugeSession();
    fake::Reset();
    ClearOutput();
    fake::Fake().statuses[c.call] = {c.status};

    ConfigureLink();

    EXPECT_EQ(Output(), "<15>" + c.block);
    EXPECT_EQ(session.lastStatus, c.status);
    // A failed get stops ConfigureLink before any set, while a failed set comes after a get that
    // succeeded.
    std::vector<std::string> expected = {"HidSmbus_GetSmbusConfig"};
    if (std::string(c.call) == "HidSmbus_SetSmbusConfig")
      expected.push_back("HidSmbus_SetSmbusConfig");
    EXPECT_EQ(fake::Fake().Names(), expected);
  }
}

}  // namespace
