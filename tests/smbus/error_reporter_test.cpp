// The transactions' failures go to the session's error sink with what a front end needs to
// name them: the transfer, the library call and status, the bridge's reason for a bus error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "core/status_report.h"
#include "smbus/link.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/screen_test.h"

namespace {

class ErrorReporterTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();  // a fresh session and bridge
    session.deviceHandle = fake::Fake().handle;
    session.errorSink = {[](const BridgeError& e, void* seen) {
                           static_cast<std::vector<BridgeError>*>(seen)->push_back(e);
                         },
                         &seen};
  }

  std::vector<BridgeError> seen;
};

TEST_F(ErrorReporterTest, SinkGetsEachFailureInsteadOfTheScreen) {
  struct Case {
    const char* name;
    bool write;
    const char* failingCall;      // a library status from this call, or
    fake::TransferStatus status;  // this transfer status answer
    std::string described;
  };
  const Case cases[] = {
      {"read timed out",
       false,
       "HidSmbus_GetReadResponse",
       {},
       "read of command 0x0D: HidSmbus_GetReadResponse failed with 0x12 "
       "(HID_SMBUS_READ_TIMED_OUT)"},
      {"write request refused",
       true,
       "HidSmbus_WriteRequest",
       {},
       "write of command 0x49: HidSmbus_WriteRequest failed with 0x12 (HID_SMBUS_READ_TIMED_OUT)"},
      {"read not acknowledged",
       false,
       nullptr,
       {HID_SMBUS_S0_ERROR, 0, 10, 0},
       "read of command 0x0D: bus error, address not acknowledged"},
      {"write lost arbitration",
       true,
       nullptr,
       {HID_SMBUS_S0_ERROR, 2, 0, 0},
       "write of command 0x49: bus error, arbitration lost"},
      {"write bus timeout",
       true,
       nullptr,
       {HID_SMBUS_S0_ERROR, 1, 0, 0},
       "write of command 0x49: bus error, bus timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    seen.clear();
    ClearOutput();
    if (c.failingCall != nullptr) {
      fake::Fake().statuses[c.failingCall] = {HID_SMBUS_READ_TIMED_OUT};
    } else {
      fake::Fake().transferStatuses.push_back(c.status);
      if (!c.write) fake::Fake().readResponses.push_back({HID_SMBUS_S0_ERROR, {}, {}});
    }
    if (!c.write) fake::QueueReadData({0x11, 0x22});

    const uint32_t reportedBefore = session.errorCount;
    bool ok = false;
    if (c.write) {
      ok = WriteWord(0x49, 0x0502);
    } else {
      ReadWord(0x0D, &ok);
    }

    EXPECT_FALSE(ok);
    ASSERT_EQ(seen.size(), 1u);
    const BridgeError& e = seen[0];
    EXPECT_EQ(e.transfer, c.write ? Transfer::Write : Transfer::Read);
    EXPECT_EQ(e.command, c.write ? 0x49 : 0x0D);
    EXPECT_EQ(e.gaugeAddress, 0x16);
    EXPECT_EQ(e.busError, c.failingCall == nullptr);
    EXPECT_EQ(DescribeBridgeError(e), c.described);
    EXPECT_EQ(session.errorCount, reportedBefore + 1);
    EXPECT_EQ(DescribeBridgeError(session.lastError), c.described);
    // Nothing of the menu's red blocks: the screen shows the transactions' colours only.
    EXPECT_EQ(Output().find("error"), std::string::npos);
    EXPECT_EQ(Output().find("S0_ERROR"), std::string::npos);
  }
}

// Calls outside a transfer are named by their header, and every defined status by its name.
TEST_F(ErrorReporterTest, LibraryErrorsAndNames) {
  ReportLibraryError("  HidSmbus_Open error: 0x%02X\n", HID_SMBUS_DEVICE_ACCESS_ERROR,
                     {HID_SMBUS_DEVICE_ACCESS_ERROR});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].showName);
  EXPECT_EQ(DescribeBridgeError(seen[0]),
            "HidSmbus_Open error: 0x15 (HID_SMBUS_DEVICE_ACCESS_ERROR)");

  for (HID_SMBUS_STATUS status :
       {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0xFF}) {
    SCOPED_TRACE(status);
    ASSERT_NE(StatusName(status), nullptr);
    EXPECT_EQ(std::string(StatusName(status)).rfind("HID_SMBUS_", 0), 0u);
    if (StatusNameLine(status) != nullptr) {
      EXPECT_EQ(StatusNameLine(status), std::string(" ") + StatusName(status) + "\n");
    }
  }
  EXPECT_EQ(StatusName(0x20), nullptr);
  EXPECT_EQ(BusErrorReason(7), nullptr);
}

}  // namespace
