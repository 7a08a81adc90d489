// The Windows HID transport where no CP2112 is attached (as under Wine): the system is asked and
// answers none, nothing opens, every report call on the closed transport fails without touching
// a device, and the bridge library turns that into the statuses the start-up screens expect.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/hid/hid_transport.h"
#include "platform/hidsmbus.h"

namespace {

struct Pair {
  uint16_t vid;
  uint16_t pid;
};
// The factory pair and the pair a user might type by mistake.
constexpr Pair kPairs[] = {{0x10C4, 0xEA90}, {0x5678, 0x9ABC}};

TEST(WindowsHidTransportTest, ListsNoDeviceAndOpensNone) {
  HidTransport& transport = PlatformHidTransport();
  for (const Pair& pair : kPairs) {
    SCOPED_TRACE(testing::Message() << std::hex << pair.vid << ":" << pair.pid);
    EXPECT_EQ(transport.CountDevices(pair.vid, pair.pid), 0);  // 0: asked and none; -1: not asked
    for (uint32_t index : {0u, 1u}) {
      EXPECT_EQ(transport.Open(pair.vid, pair.pid, index), HidOpenResult::NotFound);
      EXPECT_FALSE(transport.IsOpen());
    }
  }
}

TEST(WindowsHidTransportTest, ReportCallsFailWhileNothingIsOpen) {
  HidTransport& transport = PlatformHidTransport();
  transport.Close();
  uint8_t report[64] = {0x05, 0xAA, 0xBB};
  EXPECT_FALSE(transport.SendFeatureReport(report, 3));
  EXPECT_EQ(transport.GetFeatureReport(report, 3), -1);
  EXPECT_FALSE(transport.WriteReport(report, 2));
  EXPECT_EQ(transport.ReadReport(report, sizeof report, 0), -1);
  // Nothing was written into the caller's buffer.
  EXPECT_EQ(report[0], 0x05);
  EXPECT_EQ(report[1], 0xAA);
  EXPECT_EQ(report[2], 0xBB);
  transport.Close();
  EXPECT_FALSE(transport.IsOpen());
}

TEST(WindowsHidTransportTest, BridgeLibraryFindsNoBridge) {
  uint32_t count = 7;
  EXPECT_EQ(HidSmbus_GetNumDevices(&count, 0x10C4, 0xEA90), HID_SMBUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  HID_SMBUS_DEVICE handle = &count;
  EXPECT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), HID_SMBUS_DEVICE_NOT_FOUND);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
