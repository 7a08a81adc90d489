// The hidapi transport on this machine: with no CP2112 attached the library finds none and
// opening device 0 says so.
#include <gtest/gtest.h>

#include "platform/hid/hid_transport.h"
#include "platform/hidsmbus.h"

namespace {

TEST(HidapiTransport, NoBridgeMeansCountZeroAndOpenNotFound) {
  HidTransport& t = PlatformHidTransport();
  const int attached = t.CountDevices(0x10C4, 0xEA90);
  ASSERT_GE(attached, 0) << "hidapi could not be initialised";
  if (attached > 0) GTEST_SKIP() << "a CP2112 is attached to this machine";

  uint32_t count = 99;
  EXPECT_EQ(HidSmbus_GetNumDevices(&count, 0x10C4, 0xEA90), HID_SMBUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  HID_SMBUS_DEVICE handle = &count;
  EXPECT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), HID_SMBUS_DEVICE_NOT_FOUND);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(t.Open(0x10C4, 0xEA90, 0), HidOpenResult::NotFound);
  EXPECT_FALSE(t.IsOpen());
  uint8_t report[64] = {0x05};
  EXPECT_EQ(t.GetFeatureReport(report, 3), -1);
  EXPECT_EQ(t.ReadReport(report, sizeof report, 0), -1);
}

}  // namespace
