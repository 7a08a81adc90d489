// The hidapi transport on this machine: with no CP2112 attached the library finds none and
// opening device 0 says so.
#include <gtest/gtest.h>
#include <hidapi.h>

#include <string>
#include <vector>

#include "platform/hid/hid_transport.h"
#include "platform/hid/hidapi_match.h"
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

// hid_enumerate(0, 0) lists every HID device and hid_enumerate(0x10C4, 0) every device of the
// vendor: the transport keeps only the exact pair, whatever hidapi hands back.
TEST(HidapiTransport, KeepsOnlyTheExactPairOfWhatHidapiLists) {
  char keyboard[] = "/dev/hidraw0", bridgeA[] = "/dev/hidraw1", uart[] = "/dev/hidraw2",
       bridgeB[] = "/dev/hidraw3", zero[] = "/dev/hidraw4";
  hid_device_info list[5] = {};
  const struct {
    char* path;
    uint16_t vid, pid;
  } devices[5] = {{keyboard, 0x046D, 0xC31C},
                  {bridgeA, 0x10C4, 0xEA90},
                  {uart, 0x10C4, 0xEA60},
                  {bridgeB, 0x10C4, 0xEA90},
                  {zero, 0x0000, 0x0000}};
  for (int i = 0; i < 5; ++i) {
    list[i].path = devices[i].path;
    list[i].vendor_id = devices[i].vid;
    list[i].product_id = devices[i].pid;
    list[i].next = i + 1 < 5 ? &list[i + 1] : nullptr;
  }
  using Paths = std::vector<std::string>;
  EXPECT_EQ(MatchingHidapiPaths(list, 0x10C4, 0xEA90), (Paths{bridgeA, bridgeB}));
  EXPECT_EQ(MatchingHidapiPaths(list, 0x0000, 0x0000), (Paths{zero}));
  EXPECT_EQ(MatchingHidapiPaths(&list[1], 0x0000, 0xEA90), Paths{});
  EXPECT_EQ(MatchingHidapiPaths(list, 0x10C4, 0x0000), Paths{});
  EXPECT_EQ(MatchingHidapiPaths(list, 0x046D, 0xEA90), Paths{});
  EXPECT_EQ(MatchingHidapiPaths(nullptr, 0x10C4, 0xEA90), Paths{});
  // A listed device without a path can be neither opened nor counted.
  list[1].path = nullptr;
  EXPECT_EQ(MatchingHidapiPaths(list, 0x10C4, 0xEA90), Paths{bridgeB});
}

}  // namespace
